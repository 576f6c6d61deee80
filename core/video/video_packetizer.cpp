/*
 * Turns one frame into tagged packets. packetizeInto checks the sizes, works out the packet count,
 * then fills `out` in a single pass that copies and tags each fragment and folds it into the
 * parity buffer; the parity packet is finished last. packetize wraps it with a fresh vector and
 * throws the returned error.
 */
#include "core/video/video_packetizer.hpp"

#include <algorithm>

#include "core/support/xor_bytes.hpp"

namespace quorvel {

VideoPacketizer::VideoPacketizer(std::int64_t maximumDatagramSize, bool fecEnabled,
                                 std::int64_t maximumFrameBytes)
    : maximumDatagramSize_(maximumDatagramSize),
      fecEnabled_(fecEnabled),
      maximumFrameBytes_(std::clamp<std::int64_t>(maximumFrameBytes, 0, kFrameByteLimit)) {}

std::optional<VideoPacketErrorCase> VideoPacketizer::packetizeInto(
    ByteView frame, std::uint16_t streamID, std::uint64_t frameSequence,
    std::uint64_t presentationTimeNanoseconds, VideoCodec codec, bool isKeyFrame,
    const VideoPacketAuthenticator& authenticator, std::vector<VideoPacket>& out) const {
    // `out` keeps its packets until the frame is known to fit: resizing a
    // vector that was cleared would drop the buffers this form exists to reuse.
    auto tooLarge = [&out] {
        out.clear();
        return VideoPacketErrorCase::frameTooLarge;
    };
    if (maximumDatagramSize_ < kMinimumDatagramSize ||
        maximumDatagramSize_ > kMaximumDatagramSize) {
        return tooLarge();
    }
    const std::size_t n = frame.size();
    if (n > static_cast<std::size_t>(maximumFrameBytes_)) return tooLarge();
    // The range check above keeps c at 1 or more, so the divisions below are defined. At a
    // datagram size of 1,200, c is 1,152: a 3,000-byte frame gives (3,000 + 1,151) / 1,152 = 3
    // data packets, the last holding 696 bytes. An empty frame still gets one packet.
    const std::size_t c =
        static_cast<std::size_t>(maximumDatagramSize_) - VideoPacket::kOverheadByteCount;
    const std::size_t dataPackets = std::max<std::size_t>(1, (n + c - 1) / c);
    const std::size_t packetCount = dataPackets + (fecEnabled_ ? 1 : 0);
    // Parity counts towards the limit, so with it a frame has at most 16,383 data packets. The
    // check also keeps the 16-bit casts of count and index below exact.
    if (packetCount > VideoPacketHeader::kMaximumPacketCount) return tooLarge();
    const std::size_t finalLength = n == 0 ? 0 : (n % c == 0 ? c : n % c);

    VideoPacketFlags flags;
    if (isKeyFrame) flags.insert(VideoPacketFlags::keyFrame);
    if (codec == VideoCodec::h264) flags.insert(VideoPacketFlags::h264);
    if (fecEnabled_) flags.insert(VideoPacketFlags::fec);

    out.resize(packetCount);
    VideoPacketHeader header;
    header.flags = flags;
    header.streamID = streamID;
    header.frameSequence = frameSequence;
    header.packetCount = static_cast<std::uint16_t>(packetCount);
    header.presentationTimeNanoseconds = presentationTimeNanoseconds;
    header.finalFragmentPayloadLength = static_cast<std::uint16_t>(fecEnabled_ ? finalLength : 0);

    Bytes* parity = nullptr;
    if (fecEnabled_) {
        // Parity is built in place in the last packet, so `out` must not be resized from here on.
        // The buffer starts as zeros and is as long as the first, longest fragment.
        parity = &out.back().payload;
        parity->assign(std::min(c, n), 0);
    }
    for (std::size_t i = 0; i < dataPackets; ++i) {
        const std::size_t begin = i * c;
        const std::size_t end = std::min(begin + c, n);
        auto fragment = frame.subspan(begin, end - begin);
        if (parity) xorInto(*parity, fragment);
        VideoPacket& packet = out[i];
        header.packetIndex = static_cast<std::uint16_t>(i);
        header.payloadLength = static_cast<std::uint16_t>(fragment.size());
        packet.header = header;
        packet.payload.assign(fragment.begin(), fragment.end());
        // The tag covers the header, so index and length have to be set first.
        const auto tag = authenticator.authenticate(packet.header, packet.payload);
        packet.authenticationTag.assign(tag.begin(), tag.end());
    }
    if (parity) {
        VideoPacket& packet = out.back();
        // Parity can be tagged only once the loop has folded in the last fragment.
        header.flags = flags | VideoPacketFlags::parity;
        header.packetIndex = static_cast<std::uint16_t>(packetCount - 1);
        header.payloadLength = static_cast<std::uint16_t>(parity->size());
        packet.header = header;
        const auto tag = authenticator.authenticate(packet.header, packet.payload);
        packet.authenticationTag.assign(tag.begin(), tag.end());
    }
    return std::nullopt;
}

std::vector<VideoPacket> VideoPacketizer::packetize(
    ByteView frame, std::uint16_t streamID, std::uint64_t frameSequence,
    std::uint64_t presentationTimeNanoseconds, VideoCodec codec, bool isKeyFrame,
    const VideoPacketAuthenticator& authenticator) const {
    std::vector<VideoPacket> packets;
    if (auto error = packetizeInto(frame, streamID, frameSequence, presentationTimeNanoseconds,
                                   codec, isKeyFrame, authenticator, packets)) {
        throw VideoPacketError(*error);
    }
    return packets;
}

}  // namespace quorvel
