/*
 * Looks up trust records by device ID and matches discovered receivers to them by recomputing the
 * tag each record should advertise. The functions keep no state: records, suppressed IDs and tried
 * services come in as arguments, and results go out as copies. The scans are linear, so the order
 * of the given list decides which of several matches wins.
 */
#include "app/model/connection/trusted_receivers.hpp"

#include <algorithm>
#include <cstdio>

#include "transport/discovery/trusted_discovery_identity.hpp"

namespace quorvel::TrustedReceivers {

namespace {

// The pointer leads into the caller's vector and holds only while that vector is unchanged, so the
// public functions copy out what they return.
const TrustedPeerRecord* find(const std::vector<TrustedPeerRecord>& records,
                              const DeviceID& receiver) {
    for (const auto& entry : records) {
        if (entry.deviceID == receiver) return &entry;
    }
    return nullptr;
}

std::optional<Bytes> expectedTag(const TrustedPeerRecord& entry) {
    return TrustedDiscoveryIdentity::tag(entry.deviceID.rawValue, entry.signingPublicKey);
}

}  // namespace

std::string name(const std::vector<TrustedPeerRecord>& records, const DeviceID& receiver) {
    const auto* entry = find(records, receiver);
    return entry != nullptr ? entry->displayName : std::string(fallbackName);
}

std::optional<Bytes> discoveryTag(const std::vector<TrustedPeerRecord>& records,
                                  const DeviceID& receiver) {
    const auto* entry = find(records, receiver);
    if (entry == nullptr) return std::nullopt;
    return expectedTag(*entry);
}

std::optional<DeviceID> deviceFor(const std::vector<TrustedPeerRecord>& records,
                                  const DiscoveredReceiver& discovered) {
    // This check must precede the loop: two empty optionals compare equal, so a record without a
    // computable tag would otherwise match a receiver that advertises none.
    if (!discovered.trustedDiscoveryTag) return std::nullopt;
    for (const auto& entry : records) {
        if (expectedTag(entry) == discovered.trustedDiscoveryTag) return entry.deviceID;
    }
    return std::nullopt;
}

bool isSuppressed(const std::vector<TrustedPeerRecord>& records,
                  const std::set<DeviceID>& suppressed, const DiscoveredReceiver& discovered) {
    // As in deviceFor, an absent tag must leave here. A suppressed ID without a record yields no
    // tag and then cannot match.
    if (!discovered.trustedDiscoveryTag) return false;
    return std::any_of(suppressed.begin(), suppressed.end(), [&](const DeviceID& receiver) {
        return discoveryTag(records, receiver) == discovered.trustedDiscoveryTag;
    });
}

std::optional<TrustedPeerRecord> record(const std::vector<TrustedPeerRecord>& records,
                                        const DeviceID& receiver) {
    const auto* entry = find(records, receiver);
    if (entry == nullptr) return std::nullopt;
    return *entry;
}

bool permitsAutomaticReconnect(const std::vector<TrustedPeerRecord>& records,
                               const DeviceID& receiver, TrustedReconnectWindow window,
                               std::chrono::system_clock::time_point now) {
    const auto* entry = find(records, receiver);
    return entry != nullptr && permitsReconnect(window, *entry, now);
}

std::string reconnectScheduledText(std::int64_t delayMilliseconds) {
    char seconds[32];
    // One decimal place: 1500 ms gives "1.5".
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(delayMilliseconds) / 1000.0);
    return std::string("연결이 예기치 않게 끊겨 ") + seconds + "초 후 안전하게 자동 재연결합니다.";
}

ServiceKey serviceKey(const ServiceEndpoint& endpoint) {
    return {endpoint.name, endpoint.type, endpoint.domain};
}

std::optional<DiscoveredReceiver> nextNetworkRoute(const Bytes& tag,
                                                   const std::vector<DiscoveredReceiver>& listed,
                                                   const std::set<ServiceKey>& tried) {
    const DiscoveredReceiver* first = nullptr;
    for (const auto& receiver : listed) {
        if (receiver.trustedDiscoveryTag != tag) continue;
        // Remembers the first match even if it was tried, as the fallback. With A and B both
        // carrying the tag, tried {A} gives B, and tried {A, B} gives A again. The caller's set is
        // not changed here.
        if (first == nullptr) first = &receiver;
        if (!tried.contains(serviceKey(receiver.endpoint))) return receiver;
    }
    if (first == nullptr) return std::nullopt;
    return *first;
}

}  // namespace quorvel::TrustedReceivers
