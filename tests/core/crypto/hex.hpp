/*
 * Turns the hexadecimal text of test vectors into bytes and builds constant-filled byte strings;
 * malformed text throws.
 */
#pragma once

#include <stdexcept>
#include <string_view>

#include "core/support/bytes.hpp"

namespace quorvel::test {

// Bytes from hexadecimal text (either case, no separators), for vectors.
inline Bytes fromHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hexadecimal");
    };
    // Checked before the loop, which reads hex[i + 1] and would otherwise run past the end.
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hexadecimal length");
    Bytes bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        // The first digit is the high half: "a5" gives 10 * 16 + 5 = 165.
        bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    }
    return bytes;
}

inline Bytes filled(std::size_t count, std::uint8_t value) {
    return Bytes(count, value);
}

}  // namespace quorvel::test
