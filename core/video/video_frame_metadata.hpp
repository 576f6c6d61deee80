#pragma once

#include <cstdint>

#include "core/support/bytes.hpp"
#include "core/video/stream_configuration.hpp"

namespace quorvel {

// The associated data with which a frame is sealed: the frame label, then the
// stream id, sequence, presentation time, codec byte and key-frame byte that
// every packet of the frame carries in its header. The receiver rebuilds the
// same bytes from the reassembled frame to open it, so a frame cannot be
// replayed under another stream, position, time, codec or kind.
namespace VideoFrameMetadata {

inline constexpr std::size_t kFieldByteCount = 20;

Bytes make(std::uint16_t streamID, std::uint64_t frameSequence, std::uint64_t timestamp,
           VideoCodec codec, bool isKeyFrame);
// The same into `out` (resized, its capacity reused).
void makeInto(std::uint16_t streamID, std::uint64_t frameSequence, std::uint64_t timestamp,
              VideoCodec codec, bool isKeyFrame, Bytes& out);

}  // namespace VideoFrameMetadata

}  // namespace quorvel
