#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/support/bytes.hpp"

namespace quorvel {

// The message frame of the USB multiplexing service: a 16-byte little-endian
// header (total length, version 1, message type 8 = property list, tag)
// followed by an XML property list. Pure; any thread.
struct USBMuxWire {
    static constexpr std::size_t headerLength = 16;
    static constexpr std::uint32_t version = 1;
    static constexpr std::uint32_t plistMessageType = 8;
    static constexpr std::uint32_t maximumBodyLength = 0x3FFFF0;  // 4 MiB with the header

    static std::array<std::uint8_t, headerLength> encodeHeader(std::uint32_t bodyLength,
                                                               std::uint32_t tag);
};

// Why a reply header was refused; every case reaches a caller as invalidResponse.
struct USBMuxHeaderError {
    enum class Case {
        invalidPacketLength,
        unsupportedVersion,
        unexpectedMessageType,
        unexpectedTag,
        invalidHeaderLength
    };
    Case errorCase;
    std::uint32_t received = 0;
    std::uint32_t expected = 0;  // unexpectedTag only
    bool operator==(const USBMuxHeaderError&) const = default;
};

// Checks a reply header, in order: exactly 16 bytes, body length within the
// maximum (a total below 16 wraps and fails here), version, message type, tag.
// The result is the body length.
std::variant<std::uint32_t, USBMuxHeaderError> decodeUSBMuxReplyHeader(ByteView header,
                                                                       std::uint32_t expectedTag);

}  // namespace quorvel
