#include "core/support/json_appender.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quorvel {

void JsonAppender::unsignedNumber(std::uint64_t value) {
    std::array<char, 20> digits{};
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out_.insert(out_.end(), digits.data(), end);
}

void JsonAppender::signedNumber(std::int64_t value) {
    std::array<char, 20> digits{};
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out_.insert(out_.end(), digits.data(), end);
}

bool JsonAppender::number(double value) {
    if (!std::isfinite(value)) return false;
    // The library's own shortest-text routine, the one its serializer uses,
    // so that "2.0", "-0.0" and the exponent forms come out as dump() writes
    // them.
    std::array<char, 64> digits{};
    auto* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
    out_.insert(out_.end(), digits.data(), end);
    return true;
}

void JsonAppender::uuid(const Uuid& id) {
    constexpr const char* kDigits = "0123456789ABCDEF";
    std::array<char, 38> quoted{};
    std::size_t n = 0;
    quoted[n++] = '"';
    const auto& bytes = id.bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) quoted[n++] = '-';
        quoted[n++] = kDigits[bytes[i] >> 4];
        quoted[n++] = kDigits[bytes[i] & 0x0f];
    }
    quoted[n++] = '"';
    out_.insert(out_.end(), quoted.data(), quoted.data() + n);
}

}  // namespace quorvel
