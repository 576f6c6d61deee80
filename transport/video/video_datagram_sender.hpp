#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime/task_runner.hpp"
#include "core/video/video_packet.hpp"
#include "transport/video/datagram_frame_backlog.hpp"
#include "transport/video/video_datagram_sink.hpp"
#include "transport/video/video_packet_sending.hpp"

namespace quorvel {

struct PendingDatagramFrame {
    std::vector<VideoPacket> packets;  // in send order
    bool isKeyFrame = false;
};

// Sends a video stream as UDP datagrams, one packet each: collects each frame,
// sends it in batches of up to 12 datagrams (one batching call each) and paces
// delta frames after the target bitrate, never waiting more than 2 ms after a
// batch; key frames go unpaced. A full socket buffer is backpressure, not an
// error: EAGAIN waits until the socket is writable, ENOBUFS (the socket stays
// writable, so a wait would spin) retries after a short timer. A frame cut
// short by a failed send counts as dropped, and delta frames are dropped
// until a key frame, whether or not a frame is on the wire: a delta whose
// reference never arrived only corrupts the picture. All state and both
// callbacks live on `queue` ("app.quorvel.video.sender"); start() and
// cancel() may be called from any thread.
class VideoDatagramSender final : public VideoPacketSending,
                                  public std::enable_shared_from_this<VideoDatagramSender> {
public:
    static constexpr std::size_t kMaximumBatch = 12;
    static constexpr std::size_t kMaximumBacklog = 6;
    static constexpr std::chrono::nanoseconds kMaximumPacingWait = std::chrono::milliseconds(2);
    static constexpr std::chrono::nanoseconds kNoBufferSpaceRetryDelay =
        std::chrono::microseconds(500);

    static std::shared_ptr<VideoDatagramSender> create(std::shared_ptr<TaskRunner> queue,
                                                       std::shared_ptr<VideoDatagramSink> sink,
                                                       std::int64_t targetBitrate);
    ~VideoDatagramSender() override;
    VideoDatagramSender(const VideoDatagramSender&) = delete;
    VideoDatagramSender& operator=(const VideoDatagramSender&) = delete;

    void start() override;
    void send(VideoPacket packet) override;
    bool sendFrame(std::span<const VideoPacket> packets) override;
    void cancel() override;
    void updateTargetBitrate(std::int64_t bitsPerSecond) override;

    // Nanoseconds still to wait after `bytes` left at `rate` bit/s, `elapsed`
    // nanoseconds ago. Pure.
    static std::uint64_t pacingDelay(std::int64_t bytes, std::int64_t rate, std::uint64_t elapsed);
    // The delta-frame pacing rate for a target bitrate. Pure.
    static std::int64_t pacingRate(std::int64_t targetBitrate);

    // For tests, on the queue.
    std::int64_t targetBitrate() const { return targetBitrate_; }
    bool isAwaitingKeyFrame() const { return backlog_.isAwaitingKeyFrame; }
    std::size_t backlogCount() const { return backlog_.frames.size(); }
    bool isSending() const { return isSending_; }

private:
    VideoDatagramSender(std::shared_ptr<TaskRunner> queue, std::shared_ptr<VideoDatagramSink> sink,
                        std::int64_t targetBitrate);

    bool isTerminated() const;
    void assemble(VideoPacket packet);
    void assembleFrame(std::vector<VideoPacket> packets);
    void frameCompleted(PendingDatagramFrame frame);
    void startFrame(PendingDatagramFrame frame);
    void startNextFrame();
    void sendBatch(std::size_t start);
    void continueBatch();
    void batchFinished();
    void frameCutShort(std::error_code error);
    void resetState();
    void post(std::function<void(VideoDatagramSender&)> step);
    void postDelayed(std::chrono::nanoseconds delay,
                     std::function<void(VideoDatagramSender&)> step);

    const std::shared_ptr<TaskRunner> queue_;
    const std::shared_ptr<VideoDatagramSink> sink_;
    mutable std::mutex terminationLock_;
    bool isTerminated_ = false;

    // Queue-only state.
    std::optional<std::uint64_t> assemblingSequence_;
    std::vector<VideoPacket> assemblingPackets_;
    bool assemblingIsKeyFrame_ = false;
    bool isSending_ = false;
    DatagramFrameBacklog<PendingDatagramFrame> backlog_;
    std::int64_t targetBitrate_;

    // The frame on the wire and its batch in progress.
    PendingDatagramFrame current_;
    std::size_t batchStart_ = 0;
    std::size_t batchEnd_ = 0;
    std::size_t batchSent_ = 0;  // of the batch, already handed over
    std::int64_t batchBytes_ = 0;
    std::uint64_t batchStartedAt_ = 0;
    std::array<std::array<std::uint8_t, 32>, kMaximumBatch> headers_{};
    std::array<VideoDatagramParts, kMaximumBatch> parts_{};
};

}  // namespace quorvel
