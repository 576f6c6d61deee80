/*
 * Converts between discovery values and the text entries of a TXT record. makeDiscoveryTXTRecord()
 * writes the entries and the two parse functions read them back through the matching hex and
 * decimal helpers, so a change to a key or text form must be made on both sides. The readers give
 * up at the first missing or malformed entry and never return a partly filled value. They check
 * form alone: the authentication tag is not verified here, nor the expiry compared with a clock.
 */
#include "transport/discovery/discovery_txt_record.hpp"

#include <limits>

#include "transport/discovery/trusted_discovery_identity.hpp"

namespace quorvel {
namespace {

// Upper-case digits give -1 like any other character, which is what makes decodeLowercaseHex()
// strict.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The pointer leads into the record and is good only while that entry exists. A key with an empty
// value is found, and is then refused by the parser of its text.
const std::string* find(const TxtRecord& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &it->second;
}

}  // namespace

std::string lowercaseHexString(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Leading zeros are kept, so 0x05 becomes "05" and the text always has the even length the
    // decoder demands.
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

std::optional<Bytes> decodeLowercaseHex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "3c", high is 3 and low is 12, giving 3 * 16 + 12 = 60.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate towards the negative side, which holds one more value.
    std::int64_t value = 0;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, so the next step cannot overflow. Division truncates towards
        // zero, which rounds this negative limit up. With value at -922337203685477580, digit 8
        // gives that same limit and passes, reaching the minimum exactly; digit 9 gives
        // -922337203685477579 and is refused.
        if (value < (minimum + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // Without a minus sign, 9223372036854775808 ends up here at the minimum, which has no
        // positive counterpart, and negating it would overflow.
        if (value == minimum) return std::nullopt;
        value = -value;
    }
    return value;
}

TxtRecord makeDiscoveryTXTRecord(const std::optional<QRPairingAdvertisement>& advertisement,
                                 const std::optional<Bytes>& trustedDiscoveryTag) {
    TxtRecord record;
    if (trustedDiscoveryTag && trustedDiscoveryTag->size() == TrustedDiscoveryIdentity::tagLength) {
        record.emplace("iv", "1");
        record.emplace("dt", lowercaseHexString(*trustedDiscoveryTag));
    }
    // The binding and tag are written at whatever length they have, but
    // parseQRPairingAdvertisement() accepts only 32 bytes for each.
    if (advertisement) {
        record.emplace("qv", std::to_string(advertisement->formatVersion));
        record.emplace("qp", std::to_string(advertisement->protocolVersion));
        record.emplace("qi", advertisement->invitationID.lowercasedString());
        record.emplace("qb", lowercaseHexString(advertisement->receiverBinding));
        record.emplace("qe", std::to_string(advertisement->expiresAtSeconds));
        record.emplace("qt", lowercaseHexString(advertisement->authenticationTag));
    }
    return record;
}

std::optional<QRPairingAdvertisement> parseQRPairingAdvertisement(const TxtRecord& record) {
    // A missing key and malformed text both come back as nothing, so the checks below need not
    // tell them apart.
    auto number = [&](const char* key) -> std::optional<std::int64_t> {
        const std::string* text = find(record, key);
        return text ? parseDecimalInteger(*text) : std::nullopt;
    };
    auto bytes32 = [&](const char* key) -> std::optional<Bytes> {
        const std::string* text = find(record, key);
        if (text == nullptr) return std::nullopt;
        auto bytes = decodeLowercaseHex(*text);
        // The decoder takes any even length, so the size is checked here: 32 bytes means exactly
        // 64 digits.
        if (!bytes || bytes->size() != 32) return std::nullopt;
        return bytes;
    };
    QRPairingAdvertisement advertisement;
    auto formatVersion = number("qv");
    if (!formatVersion) return std::nullopt;
    advertisement.formatVersion = *formatVersion;
    auto protocolVersion = number("qp");
    if (!protocolVersion) return std::nullopt;
    advertisement.protocolVersion = *protocolVersion;
    const std::string* invitation = find(record, "qi");
    if (invitation == nullptr) return std::nullopt;
    // The writer sends lower case; an upper-case letter means another writer.
    for (char c : *invitation) {
        if (c >= 'A' && c <= 'Z') return std::nullopt;
    }
    auto invitationID = Uuid::parse(*invitation);
    if (!invitationID) return std::nullopt;
    advertisement.invitationID = *invitationID;
    auto binding = bytes32("qb");
    if (!binding) return std::nullopt;
    advertisement.receiverBinding = std::move(*binding);
    auto expiry = number("qe");
    if (!expiry) return std::nullopt;
    advertisement.expiresAtSeconds = *expiry;
    auto tag = bytes32("qt");
    if (!tag) return std::nullopt;
    advertisement.authenticationTag = std::move(*tag);
    return advertisement;
}

std::optional<Bytes> parseTrustedDiscoveryTag(const TxtRecord& record) {
    const std::string* version = find(record, "iv");
    // The version is compared as text, so "01" or "+1" does not count as version 1.
    if (version == nullptr || *version != "1") return std::nullopt;
    const std::string* tag = find(record, "dt");
    if (tag == nullptr) return std::nullopt;
    auto bytes = decodeLowercaseHex(*tag);
    if (!bytes || bytes->size() != TrustedDiscoveryIdentity::tagLength) return std::nullopt;
    return bytes;
}

}  // namespace quorvel
