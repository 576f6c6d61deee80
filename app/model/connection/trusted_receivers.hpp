#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/pairing/trusted_peer_record.hpp"
#include "core/pairing/trusted_reconnect_window.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "transport/discovery/discovered_receiver.hpp"

namespace quorvel {

// What the automatic connection planner asks of the trusted records, in the
// records' order (most recently verified first). A discovered receiver's
// trusted discovery tag is keyed with a public key, so anyone who saw the
// receiver can copy it: a match only says which receiver to try, never that
// it is that receiver. Pure; any thread.
namespace TrustedReceivers {

inline constexpr const char* fallbackName = "신뢰 기기";

// The record's name, or "신뢰 기기" without a record.
std::string name(const std::vector<TrustedPeerRecord>& records, const DeviceID& receiver);
// The tag the receiver is expected to advertise; none without a record or a
// usable key.
std::optional<Bytes> discoveryTag(const std::vector<TrustedPeerRecord>& records,
                                  const DeviceID& receiver);
// The first record whose expected tag equals the discovered receiver's.
std::optional<DeviceID> deviceFor(const std::vector<TrustedPeerRecord>& records,
                                  const DiscoveredReceiver& discovered);
// Whether the discovered receiver's tag is that of a paused receiver.
bool isSuppressed(const std::vector<TrustedPeerRecord>& records,
                  const std::set<DeviceID>& suppressed, const DiscoveredReceiver& discovered);
// The record of the receiver, if it has one.
std::optional<TrustedPeerRecord> record(const std::vector<TrustedPeerRecord>& records,
                                        const DeviceID& receiver);
// The window rule of automatic reconnection for the receiver's record; a
// receiver without a record is never reconnected by itself.
bool permitsAutomaticReconnect(const std::vector<TrustedPeerRecord>& records,
                               const DeviceID& receiver, TrustedReconnectWindow window,
                               std::chrono::system_clock::time_point now);

// The status shown when a reconnection is scheduled after `delayMilliseconds`.
std::string reconnectScheduledText(std::int64_t delayMilliseconds);

// A discovered service by name, type and domain (the interface it was seen on
// does not make it another service).
using ServiceKey = std::tuple<std::string, std::string, std::string>;
ServiceKey serviceKey(const ServiceEndpoint& endpoint);

// The network route of a trusted receiver: the first discovered receiver that
// carries its tag and has not been tried since the list of tries was last
// emptied; when every such receiver was tried, the tries start over with the
// first. Without a match, none.
std::optional<DiscoveredReceiver> nextNetworkRoute(const Bytes& tag,
                                                   const std::vector<DiscoveredReceiver>& listed,
                                                   const std::set<ServiceKey>& tried);

}  // namespace TrustedReceivers

}  // namespace quorvel
