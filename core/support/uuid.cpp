/*
 * Makes, reads, prints and hashes 128-bit identifiers held as 16 bytes in text order. Both printed
 * forms share one formatter and differ only in the digit table, and parsing reverses either of
 * them.
 */
#include "core/support/uuid.hpp"

#include <cstring>

#include "core/support/bytes.hpp"
#include "core/support/secure_random.hpp"

namespace quorvel {

namespace {

constexpr bool isDashPosition(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which with 32 digits makes the 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    fillSecureRandom(bytes);
    // Fixes the high half of byte 6 and the top two bits of byte 8, leaving 122 random bits: 0xB7
    // in byte 6 becomes 0x47, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The loop relies on this length: each group has an even number of digits, so i + 1 stays
    // inside the text and exactly 16 bytes are written.
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0 || isDashPosition(i + 1)) return std::nullopt;
        // For "c3", 12 << 4 | 3 gives 195.
        bytes[out++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    return format(bytes_, "0123456789ABCDEF");
}

std::string Uuid::lowercasedString() const {
    return format(bytes_, "0123456789abcdef");
}

bool Uuid::isZero() const {
    for (auto byte : bytes_) {
        if (byte != 0) return false;
    }
    return true;
}

}  // namespace quorvel

std::size_t std::hash<quorvel::Uuid>::operator()(const quorvel::Uuid& id) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, id.bytes().data(), 8);
    std::memcpy(&low, id.bytes().data() + 8, 8);
    // Without the multiplication, an identifier with two equal halves would always hash to 0.
    return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ull));
}
