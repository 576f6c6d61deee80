#pragma once

#include <concepts>
#include <cstdint>
#include <optional>

#include "core/support/bytes.hpp"

namespace quorvel {

// Big-endian integers inside byte buffers, shared by every binary packet
// format. Floating-point fields travel as the bit pattern of the unsigned
// integer of the same width (std::bit_cast at the call site). Readers report a
// value that does not lie wholly inside the bytes as absent; each caller maps
// that to its own error, and per-packet paths pay no exception for forged input.

template <std::unsigned_integral T>
void appendBigEndian(Bytes& out, T value) {
    for (int shift = static_cast<int>(sizeof(T) * 8) - 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

template <std::unsigned_integral T>
void writeBigEndian(std::uint8_t* out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<std::uint8_t>(value >> ((sizeof(T) - 1 - i) * 8));
    }
}

// The caller has checked that sizeof(T) bytes lie at `in`.
template <std::unsigned_integral T>
T loadBigEndian(const std::uint8_t* in) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | in[i]);
    return value;
}

template <std::unsigned_integral T>
std::optional<T> readBigEndian(ByteView bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    return loadBigEndian<T>(bytes.data() + offset);
}

}  // namespace quorvel
