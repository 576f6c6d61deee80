/*
 * Writes and checks the fixed header in front of each property-list body. Both directions go
 * through the same little-endian helpers, and the length on the wire counts the header too:
 * encoding adds 16, decoding takes it off again.
 */
#include "hostkit/usb/usbmux_wire.hpp"

namespace quorvel {
namespace {

// Shifts rather than a memory copy, so the bytes do not depend on the host's order: 0x110 becomes
// 10 01 00 00.
void putLittleEndian(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each byte is widened before its shift; left as a promoted int, a high top byte would be shifted
// into the sign bit.
std::uint32_t readLittleEndian(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

}  // namespace

std::array<std::uint8_t, USBMuxWire::headerLength> USBMuxWire::encodeHeader(
    std::uint32_t bodyLength, std::uint32_t tag) {
    std::array<std::uint8_t, headerLength> header{};
    putLittleEndian(header.data(), bodyLength + static_cast<std::uint32_t>(headerLength));
    putLittleEndian(header.data() + 4, version);
    putLittleEndian(header.data() + 8, plistMessageType);
    putLittleEndian(header.data() + 12, tag);
    return header;
}

std::variant<std::uint32_t, USBMuxHeaderError> decodeUSBMuxReplyHeader(ByteView header,
                                                                       std::uint32_t expectedTag) {
    using Case = USBMuxHeaderError::Case;
    // Must come first: the reads below reach up to byte 15.
    if (header.size() != USBMuxWire::headerLength) {
        return USBMuxHeaderError{Case::invalidHeaderLength};
    }
    const std::uint32_t total = readLittleEndian(header.data());
    // Unsigned on purpose of the next check: a total of 10 gives 4294967290 and is refused, while
    // 16 gives an empty body and passes.
    const std::uint32_t bodyLength = total - static_cast<std::uint32_t>(USBMuxWire::headerLength);
    if (bodyLength > USBMuxWire::maximumBodyLength) {
        return USBMuxHeaderError{Case::invalidPacketLength, total};
    }
    const std::uint32_t version = readLittleEndian(header.data() + 4);
    if (version != USBMuxWire::version) return USBMuxHeaderError{Case::unsupportedVersion, version};
    const std::uint32_t type = readLittleEndian(header.data() + 8);
    if (type != USBMuxWire::plistMessageType) {
        return USBMuxHeaderError{Case::unexpectedMessageType, type};
    }
    const std::uint32_t tag = readLittleEndian(header.data() + 12);
    if (tag != expectedTag) return USBMuxHeaderError{Case::unexpectedTag, tag, expectedTag};
    return bodyLength;
}

}  // namespace quorvel
