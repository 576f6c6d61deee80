/*
 * Serialises a frame's identity into the bytes it is sealed with. The allocating form sizes a
 * buffer and delegates to the reusing one, so both produce the same layout.
 */
#include "core/video/video_frame_metadata.hpp"

#include "core/crypto/domain_labels.hpp"
#include "core/support/big_endian.hpp"

namespace quorvel::VideoFrameMetadata {

void makeInto(std::uint16_t streamID, std::uint64_t frameSequence, std::uint64_t timestamp,
              VideoCodec codec, bool isKeyFrame, Bytes& out) {
    out.clear();
    appendBytes(out, asBytes(domain_labels::kVideoFrame));
    // The fields from here on take 2 + 8 + 8 + 1 + 1 = 20 bytes, which must stay equal to
    // kFieldByteCount.
    appendBigEndian(out, streamID);
    appendBigEndian(out, frameSequence);
    appendBigEndian(out, timestamp);
    out.push_back(codec == VideoCodec::h264 ? 1 : 0);
    out.push_back(isKeyFrame ? 1 : 0);
}

Bytes make(std::uint16_t streamID, std::uint64_t frameSequence, std::uint64_t timestamp,
           VideoCodec codec, bool isKeyFrame) {
    Bytes out;
    out.reserve(domain_labels::kVideoFrame.size() + kFieldByteCount);
    makeInto(streamID, frameSequence, timestamp, codec, isKeyFrame, out);
    return out;
}

}  // namespace quorvel::VideoFrameMetadata
