#include "core/support/json_appender.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

// The longest number text: a double's 24 characters and a 64-bit integer's
// 20 both fit.
constexpr std::size_t kNumberRoom = 32;

}  // namespace

void JsonAppender::flush() {
    if (used_ == 0) return;
    out_.insert(out_.end(), buffer_, buffer_ + used_);
    used_ = 0;
}

char* JsonAppender::room(std::size_t count) {
    if (kCapacity - used_ < count) flush();
    return buffer_ + used_;
}

void JsonAppender::spill(std::string_view piece) {
    flush();
    if (piece.size() > kCapacity) {
        out_.insert(out_.end(), piece.begin(), piece.end());
        return;
    }
    std::memcpy(buffer_, piece.data(), piece.size());
    used_ = piece.size();
}

void JsonAppender::unsignedNumber(std::uint64_t value) {
    char* at = room(kNumberRoom);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kNumberRoom, value).ptr - at);
}

void JsonAppender::signedNumber(std::int64_t value) {
    char* at = room(kNumberRoom);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kNumberRoom, value).ptr - at);
}

bool JsonAppender::number(double value) {
    if (!std::isfinite(value)) return false;
    // The library's own shortest-text routine, the one its serializer uses,
    // so that "2.0", "-0.0" and the exponent forms come out as dump() writes
    // them.
    char* at = room(kNumberRoom);
    used_ += static_cast<std::size_t>(nlohmann::detail::to_chars(at, at + kNumberRoom, value) - at);
    return true;
}

void JsonAppender::uuid(const Uuid& id) {
    constexpr const char* kDigits = "0123456789ABCDEF";
    char* at = room(38);
    std::size_t n = 0;
    at[n++] = '"';
    const auto& bytes = id.bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) at[n++] = '-';
        at[n++] = kDigits[bytes[i] >> 4];
        at[n++] = kDigits[bytes[i] & 0x0f];
    }
    at[n++] = '"';
    used_ += n;
}

}  // namespace quorvel
