#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/support/enum_names.hpp"
#include "hostkit/discovery/network_interface.hpp"

namespace quorvel {

// The kind of link that carries, or would carry, a receiver's traffic. `usb`
// is the USB multiplexing tunnel; no interface is ever classified as `usb` or
// `bluetoothAssisted`. Coded as its case name. Pure; any thread.
enum class LinkKind { thunderboltOrEthernet, wifi, peerToPeer, usb, bluetoothAssisted, other };

QUORVEL_ENUM_NAMES(LinkKind, "thunderboltOrEthernet", "wifi", "peerToPeer", "usb",
                   "bluetoothAssisted", "other");

std::string_view title(LinkKind kind);
bool isWired(LinkKind kind);
// Best first: usb 500, thunderboltOrEthernet 400, wifi 300, peerToPeer 200,
// other 100, bluetoothAssisted 10.
int routePriority(LinkKind kind);
int preferenceRank(LinkKind kind);

LinkKind linkKindFor(NetworkInterfaceType type, std::optional<std::string_view> name);
LinkKind linkKindFor(const std::optional<NetworkInterface>& interface);
inline LinkKind linkKindFor(const NetworkInterface& interface) {
    return linkKindFor(interface.type, interface.name);
}

// The interface of the best link kind; among equal kinds the smallest name in
// localized standard order; among equal names the earlier one.
std::optional<NetworkInterface> preferredInterface(std::span<const NetworkInterface> interfaces);

inline std::optional<LinkKind> linkKindFromRawValue(std::string_view raw) {
    return caseFromName<LinkKind>(raw);
}

}  // namespace quorvel
