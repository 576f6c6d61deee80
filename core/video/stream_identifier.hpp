#pragma once

#include <cstdint>

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The 16-bit stream id of video and program-audio datagrams, a pure function
// of the stream's session token so that both ends agree without a message:
// the token's first two bytes, big-endian, with 0 read as 1 (0 is never an id).
namespace StreamIdentifier {

// Throws VideoPacketError(invalidSessionToken) unless the token is 16 bytes.
std::uint16_t make(ByteView sessionToken);
std::uint16_t make(const DeviceID& device);

}  // namespace StreamIdentifier

}  // namespace quorvel
