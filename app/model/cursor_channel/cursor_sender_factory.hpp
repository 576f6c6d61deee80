#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/input/cursor_packet_protector.hpp"
#include "hostkit/discovery/network_interface.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"
#include "transport/cursor/cursor_packet_sending.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

// The two cursor senders of a receiver's cursor channel: sealed records as
// UDP datagrams to its host and cursor port, or back to back over an open USB
// tunnel to the device's cursor port. Neither is started; the channel starts
// it once its callbacks are set. Main actor.
class CursorSenderFactory {
public:
    virtual ~CursorSenderFactory() = default;
    // `host` is numeric address text and may carry an IPv6 scope.
    virtual std::shared_ptr<CursorPacketSending> makeDatagramSender(
        const std::string& host, std::uint16_t port, ConnectionPolicy policy,
        const std::optional<NetworkInterface>& requiredInterface,
        CursorPacketProtector protector) = 0;
    // The tunnel is open: starting the sender leaves it as it is.
    virtual std::shared_ptr<CursorPacketSending> makeTunnelSender(
        USBMuxTunnel tunnel, CursorPacketProtector protector) = 0;
};

}  // namespace quorvel
