/*
 * Derives a nonzero 16-bit stream id from the leading two bytes of a session token or a device id,
 * both through one helper.
 */
#include "core/video/stream_identifier.hpp"

#include "core/support/big_endian.hpp"
#include "core/video/video_packet_error.hpp"

namespace quorvel::StreamIdentifier {

namespace {

std::uint16_t fromFirstTwoBytes(const std::uint8_t* bytes) {
    const auto value = loadBigEndian<std::uint16_t>(bytes);
    return value == 0 ? 1 : value;
}

}  // namespace

std::uint16_t make(ByteView sessionToken) {
    // The length check also guarantees the two bytes that the helper reads without checking
    // bounds.
    if (sessionToken.size() != 16)
        throw VideoPacketError(VideoPacketErrorCase::invalidSessionToken);
    return fromFirstTwoBytes(sessionToken.data());
}

std::uint16_t make(const DeviceID& device) {
    return fromFirstTwoBytes(device.rawValue.bytes().data());
}

}  // namespace quorvel::StreamIdentifier
