/*
 * Turns bytes into hexadecimal text, high half first, so a byte of 10 becomes "0a" with its
 * leading zero kept.
 */
#include "core/support/bytes.hpp"

#include <string>

namespace quorvel {

std::string hexString(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

}  // namespace quorvel
