#pragma once

#include <optional>
#include <string_view>

#include "core/support/enum_names.hpp"
#include "transport/paths/link_kind.hpp"

namespace quorvel {

// The user's choice of the links over which the host may reach receivers.
// Stored and coded as its case name. Pure; any thread.
enum class ConnectionPolicy { automatic, wiredOnly, ethernetOnly, usbOnly, wirelessOnly };

QUORVEL_ENUM_NAMES(ConnectionPolicy, "automatic", "wiredOnly", "ethernetOnly", "usbOnly",
                   "wirelessOnly");

std::string_view title(ConnectionPolicy policy);
std::string_view detail(ConnectionPolicy policy);
// Receivers may be reached through the USB multiplexing tunnel.
bool allowsUSB(ConnectionPolicy policy);
// The network browser runs at all.
bool allowsNetworkDiscovery(ConnectionPolicy policy);
// The policy limits which network links may be used.
bool restrictsNetworkLinks(ConnectionPolicy policy);
// A discovered receiver on this link must be resolved to an address before
// connecting, so the connection cannot wander onto another link.
bool restrictsLink(ConnectionPolicy policy, LinkKind link);

inline std::optional<ConnectionPolicy> connectionPolicyFromRawValue(std::string_view raw) {
    return caseFromName<ConnectionPolicy>(raw);
}

}  // namespace quorvel
