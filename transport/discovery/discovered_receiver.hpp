#pragma once

#include <optional>
#include <string>

#include "core/pairing/qr_pairing_advertisement.hpp"
#include "core/support/bytes.hpp"
#include "hostkit/discovery/network_interface.hpp"
#include "transport/paths/link_kind.hpp"
#include "transport/paths/network_endpoint.hpp"

namespace quorvel {

// One receiver found by the browser, merged over the interfaces on which it
// was seen. A value; any thread. `trustedDiscoveryTag` only hints at which
// trusted receiver this may be (see TrustedDiscoveryIdentity).
struct DiscoveredReceiver {
    ServiceEndpoint endpoint;  // never carries an interface
    std::string displayName;
    std::optional<std::string> interfaceName;
    LinkKind linkKind = LinkKind::other;
    std::optional<NetworkInterface> preferredInterface;
    std::optional<QRPairingAdvertisement> qrAdvertisement;
    std::optional<Bytes> trustedDiscoveryTag;

    bool operator==(const DiscoveredReceiver&) const = default;
};

}  // namespace quorvel
