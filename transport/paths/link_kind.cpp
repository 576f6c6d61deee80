/*
 * Classifies network interfaces by link kind and ranks the kinds, so that one interface can be
 * picked from several. An interface's type and name pass through linkKindFor, routePriority turns
 * the kind into a number, and preferredInterface keeps the highest number, settling ties by name.
 * The functions keep no state between calls.
 */
#include "transport/paths/link_kind.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/support/localized_standard_compare.hpp"

namespace quorvel {

std::string_view title(LinkKind kind) {
    switch (kind) {
        case LinkKind::thunderboltOrEthernet:
            return "Thunderbolt / Ethernet";
        case LinkKind::wifi:
            return "Wi‑Fi";
        case LinkKind::peerToPeer:
            return "기기 간 Wi‑Fi";
        case LinkKind::usb:
            return "USB 케이블";
        case LinkKind::bluetoothAssisted:
            return "Bluetooth 보조 · 현재 미지원";
        case LinkKind::other:
            return "로컬 연결";
    }
    return {};
}

bool isWired(LinkKind kind) {
    return kind == LinkKind::thunderboltOrEthernet || kind == LinkKind::usb;
}

int routePriority(LinkKind kind) {
    switch (kind) {
        case LinkKind::usb:
            return 500;
        case LinkKind::thunderboltOrEthernet:
            return 400;
        case LinkKind::wifi:
            return 300;
        case LinkKind::peerToPeer:
            return 200;
        case LinkKind::other:
            return 100;
        case LinkKind::bluetoothAssisted:
            return 10;
    }
    return 0;
}

// Not interchangeable with routePriority: here peerToPeer (3) ranks above wifi (2), while there
// wifi (300) beats peerToPeer (200). preferredInterface uses the other scale, so changing these
// numbers does not alter its choice.
int preferenceRank(LinkKind kind) {
    switch (kind) {
        case LinkKind::usb:
            return 5;
        case LinkKind::thunderboltOrEthernet:
            return 4;
        case LinkKind::peerToPeer:
            return 3;
        case LinkKind::wifi:
            return 2;
        case LinkKind::other:
            return 1;
        case LinkKind::bluetoothAssisted:
            return 0;
    }
    return 0;
}

LinkKind linkKindFor(NetworkInterfaceType type, std::optional<std::string_view> name) {
    switch (type) {
        case NetworkInterfaceType::wifi: {
            // A missing name becomes empty text, matches no prefix below and so counts as plain
            // wifi.
            std::string lower(name.value_or(std::string_view{}));
            // The lambda takes unsigned char because std::tolower is undefined for negative
            // values, which a plain char can hold for non-ASCII bytes.
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // awdl and llw name Apple's peer-to-peer Wi-Fi; p2p the Wi-Fi Direct
            // group interfaces of wpa_supplicant ("p2p-wlan0-0").
            for (std::string_view prefix : {"awdl", "llw", "p2p"}) {
                // The number after the prefix does not matter: "awdl0" gives peerToPeer, "en0"
                // falls through to wifi.
                if (lower.starts_with(prefix)) return LinkKind::peerToPeer;
            }
            return LinkKind::wifi;
        }
        case NetworkInterfaceType::wiredEthernet:
            return LinkKind::thunderboltOrEthernet;
        case NetworkInterfaceType::cellular:
        case NetworkInterfaceType::loopback:
        case NetworkInterfaceType::other:
            return LinkKind::other;
    }
    return LinkKind::other;
}

LinkKind linkKindFor(const std::optional<NetworkInterface>& interface) {
    // The dereferenced value binds to the overload taking a NetworkInterface, not back to this
    // one, so there is no recursion.
    return interface ? linkKindFor(*interface) : LinkKind::other;
}

std::optional<NetworkInterface> preferredInterface(std::span<const NetworkInterface> interfaces) {
    // front() and subspan(1) below both need at least one element.
    if (interfaces.empty()) return std::nullopt;
    const NetworkInterface* best = &interfaces.front();
    for (const auto& candidate : interfaces.subspan(1)) {
        const int candidatePriority = routePriority(linkKindFor(candidate));
        const int bestPriority = routePriority(linkKindFor(*best));
        // With wifi "en1", wired "en5" and wired "en0" in that order, 400 beats 300 and "en5"
        // replaces "en1"; then the priorities tie and "en0" wins by name. Both comparisons are
        // strict, so a full tie keeps the earlier interface.
        if (candidatePriority > bestPriority ||
            (candidatePriority == bestPriority &&
             localizedStandardCompare(best->name, candidate.name) > 0)) {
            best = &candidate;
        }
    }
    return *best;
}

}  // namespace quorvel
