#pragma once

#include <optional>
#include <variant>

#include "app/model/connection/qr_pairing_expectation.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "hostkit/discovery/network_interface.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

// How a pairing was reached; it travels from the connection attempt to the
// pairing callbacks and to the handling of the closed connection. A value.
struct PairingRoute {
    struct Network {
        ConnectionPolicy policy = ConnectionPolicy::automatic;
        // The interface the receiver was discovered on; none for a typed
        // address.
        std::optional<NetworkInterface> interface;
        bool requiresTrustedResumption = false;
        DeviceSessionRoles requestedRoles;
        // Present when the receiver answered the offered QR invitation.
        std::optional<QRPairingExpectation> qrExpectation{};
        // Reached at an address the user typed, not at a discovered service.
        bool typedAddress = false;
    };
    struct USB {
        USBMuxDevice device;
        bool requiresTrustedResumption = false;
        DeviceSessionRoles requestedRoles;
    };

    std::variant<Network, USB> value;

    bool isUSB() const { return std::holds_alternative<USB>(value); }
    bool requiresTrustedResumption() const {
        return std::visit([](const auto& route) { return route.requiresTrustedResumption; }, value);
    }
    const QRPairingExpectation* qrExpectation() const {
        const auto* network = std::get_if<Network>(&value);
        return network && network->qrExpectation ? &*network->qrExpectation : nullptr;
    }
    DeviceSessionRoles requestedRoles() const {
        return std::visit([](const auto& route) { return route.requestedRoles; }, value);
    }
};

}  // namespace quorvel
