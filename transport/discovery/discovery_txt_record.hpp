#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pairing/qr_pairing_advertisement.hpp"
#include "core/support/bytes.hpp"
#include "hostkit/discovery/service_discovery.hpp"

namespace quorvel {

// The one definition of the discovery TXT format, for host and receivers
// alike. The keys "qv", "qp", "qi", "qb", "qe", "qt" carry a receiver's
// answer to the active QR invitation; "iv" (always "1") and "dt" carry the
// trusted discovery tag. The two groups are read independently; a malformed
// group reads as absent and never as an error. Pure; any thread.

inline constexpr std::string_view kDiscoveryServiceType = "_quorvel._tcp";

// Two lower-case hex digits per byte, high nibble first.
std::string lowercaseHexString(ByteView bytes);
// Non-empty, even length, only 0-9 and a-f; anything else is nothing.
[[nodiscard]] std::optional<Bytes> decodeLowercaseHex(std::string_view text);
// An optional single sign, then one or more ASCII digits, within int64.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

// The receiver's record: "iv"/"dt" when a tag of exactly 16 bytes is given
// (a tag of any other length is left out), the six QR keys when an
// advertisement is given. Nothing given: an empty record.
TxtRecord makeDiscoveryTXTRecord(const std::optional<QRPairingAdvertisement>& advertisement,
                                 const std::optional<Bytes>& trustedDiscoveryTag);

// All six keys present and well formed, read in order; no range checks.
[[nodiscard]] std::optional<QRPairingAdvertisement> parseQRPairingAdvertisement(
    const TxtRecord& record);

// "iv" exactly "1" and "dt" strict lower-case hex of exactly 16 bytes.
[[nodiscard]] std::optional<Bytes> parseTrustedDiscoveryTag(const TxtRecord& record);

}  // namespace quorvel
