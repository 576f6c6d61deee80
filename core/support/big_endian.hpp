#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/crypto/session_crypto_error.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// Big-endian integers inside byte buffers, shared by every binary packet
// format. Floating-point fields travel as the bit pattern of the unsigned
// integer of the same width (std::bit_cast at the call site).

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

// Absent when the value does not lie wholly inside the bytes. Per-packet paths
// use this form so that forged input costs no exception.
template <std::unsigned_integral T>
std::optional<T> tryReadBigEndian(ByteView bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>((value << 8) | bytes[offset + i]);
    }
    return value;
}

// Throws SessionCryptoError(malformedEnvelope) when the value does not lie
// wholly inside the bytes.
template <std::unsigned_integral T>
T readBigEndian(ByteView bytes, std::size_t offset) {
    if (auto value = tryReadBigEndian<T>(bytes, offset)) return *value;
    throw SessionCryptoError(SessionCryptoErrorCase::malformedEnvelope);
}

inline std::uint16_t readBigEndian16(ByteView bytes, std::size_t offset) {
    return readBigEndian<std::uint16_t>(bytes, offset);
}
inline std::uint32_t readBigEndian32(ByteView bytes, std::size_t offset) {
    return readBigEndian<std::uint32_t>(bytes, offset);
}
inline std::uint64_t readBigEndian64(ByteView bytes, std::size_t offset) {
    return readBigEndian<std::uint64_t>(bytes, offset);
}

}  // namespace quorvel
