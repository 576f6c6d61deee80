#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include "core/support/bytes.hpp"
#include "core/video/stream_configuration.hpp"
#include "core/video/video_packet.hpp"

namespace quorvel {

// One frame's sealed bytes as reassembled from its packets.
struct ReassembledVideoFrame {
    std::uint16_t streamID = 0;
    std::uint64_t frameSequence = 0;
    std::uint64_t presentationTimeNanoseconds = 0;
    VideoCodec codec = VideoCodec::hevc;
    bool isKeyFrame = false;
    int recoveredPacketCount = 0;  // 1 when a fragment was rebuilt from parity
    Bytes data;

    bool operator==(const ReassembledVideoFrame&) const = default;
};

// Nothing yet (the packet was held, a duplicate, late, stale or of a retired
// frame), a completed frame, or the error that dropped the packet's frame.
using VideoFrameReassemblyResult =
    std::variant<std::monostate, ReassembledVideoFrame, VideoPacketErrorCase>;

// The receiver's counterpart of the packetizer: takes the packets of any
// number of streams in any order, with gaps and duplicates, and returns each
// frame once, when all its data fragments are in or all but one and the
// parity. Keeps a window of maximumPendingFrames sequences per stream, refuses
// packets of finished frames, and counts packets that never arrived. Does not
// check tags: callers verify them first, or one forged packet could push a
// stream's window past every genuine frame. Times (uptime nanoseconds, passed
// in) only pick the oldest entry of a full table; nothing expires by time.
// Every operation takes one lock; any thread.
class VideoFrameReassembler {
public:
    static constexpr std::int64_t kMaximumFrameByteLimit = 33'554'432;

    VideoFrameReassembler(std::int64_t maximumPendingFrames, std::int64_t maximumFrameBytes);

    [[nodiscard]] VideoFrameReassemblyResult receive(const VideoPacket& packet,
                                                     std::uint64_t nowNanoseconds);
    // The packets counted lost since the last call.
    std::uint64_t drainEstimatedPacketLoss();

    std::size_t maximumPendingFrames() const { return maximumPendingFrames_; }
    std::size_t maximumFrameBytes() const { return maximumFrameBytes_; }
    std::size_t maximumRecentObservations() const { return maximumRecentObservations_; }
    std::size_t maximumRetiredFrames() const { return maximumRetiredFrames_; }
    std::size_t maximumTrackedStreams() const { return maximumTrackedStreams_; }

private:
    struct FrameKey {
        std::uint16_t streamID;
        std::uint64_t frameSequence;
        auto operator<=>(const FrameKey&) const = default;
    };
    // What every packet of one frame must agree on.
    struct FrameShape {
        std::uint16_t packetCount = 0;
        std::uint16_t dataPacketCount = 0;
        VideoPacketFlags flags;  // without parity
        std::uint64_t presentationTimeNanoseconds = 0;
        std::uint16_t finalFragmentPayloadLength = 0;
        bool operator==(const FrameShape&) const = default;
    };
    struct PendingFrame {
        FrameShape shape;
        std::uint64_t createdAt = 0;
        std::map<std::uint16_t, Bytes> fragments;
        std::optional<Bytes> parity;
        std::size_t receivedBytes = 0;
    };
    struct RecentFrameObservation {
        FrameShape shape;
        std::uint64_t createdAt = 0;
        std::set<std::uint16_t> missingPacketIndices;
    };
    struct StreamProgress {
        std::uint64_t highestSequence = 0;
        std::uint64_t observedAt = 0;
    };
    enum class FragmentCheck { partial, complete };

    static FrameShape shapeOf(const VideoPacketHeader& header);
    static std::size_t missingPacketCount(const PendingFrame& frame);

    void addLoss(std::uint64_t count);
    void retire(const FrameKey& key, std::uint64_t now);
    void prune(std::uint16_t streamID, std::uint64_t highest, std::uint64_t now);
    [[nodiscard]] std::optional<VideoPacketErrorCase> checkFragments(const PendingFrame& frame,
                                                                     FragmentCheck form) const;
    std::variant<Bytes, VideoPacketErrorCase> assemble(const PendingFrame& frame) const;
    std::variant<Bytes, VideoPacketErrorCase> recover(PendingFrame& frame) const;
    static std::set<std::uint16_t> missingIndices(const PendingFrame& frame);
    void recordFinished(const FrameKey& key, const FrameShape& shape,
                        std::set<std::uint16_t> missing, std::uint64_t now);

    const std::size_t maximumPendingFrames_;
    const std::size_t maximumFrameBytes_;
    const std::size_t maximumRecentObservations_;
    const std::size_t maximumRetiredFrames_;
    const std::size_t maximumTrackedStreams_;

    std::mutex lock_;
    std::map<FrameKey, PendingFrame> pending_;
    std::map<FrameKey, RecentFrameObservation> recentObservations_;
    std::map<FrameKey, std::uint64_t> retired_;
    std::map<std::uint16_t, StreamProgress> streamProgress_;
    std::uint64_t unreportedPacketLoss_ = 0;
};

}  // namespace quorvel
