#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime/task_runner.hpp"
#include "core/support/bytes.hpp"
#include "transport/video/framed_video_connection.hpp"
#include "transport/video/video_packet_sending.hpp"

namespace quorvel {

struct PendingFramedVideoFrame {
    std::uint64_t sequence = 0;
    Bytes data;  // the frame's records
    bool isKeyFrame = false;
};

// Sends a video stream over a byte stream (the USB tunnel): each packet is a
// record of its 4-byte big-endian length and its datagram bytes, and all
// records of a frame leave in one write; one write in flight, up to 6 frames
// pending, no pacing. A full backlog drops a delta frame and then every delta
// until a key frame. A failed write ends the sender with one onError. State
// and callbacks live on `queue` ("app.quorvel.video.usb.sender"); cancel()
// may be called from any thread.
class FramedVideoSender final : public VideoPacketSending,
                                public std::enable_shared_from_this<FramedVideoSender> {
public:
    static constexpr std::size_t kMaximumPendingFrames = 6;

    static std::shared_ptr<FramedVideoSender> create(
        std::shared_ptr<TaskRunner> queue, std::shared_ptr<FramedVideoConnection> connection,
        bool alreadyStarted, std::int64_t targetBitrate);
    FramedVideoSender(const FramedVideoSender&) = delete;
    FramedVideoSender& operator=(const FramedVideoSender&) = delete;

    void start() override;
    void send(VideoPacket packet) override;
    void cancel() override;
    void updateTargetBitrate(std::int64_t bitsPerSecond) override;

    // For tests, on the queue.
    std::int64_t targetBitrate() const { return targetBitrate_; }
    std::size_t pendingCount() const { return pendingFrames_.size(); }
    bool isAwaitingKeyFrame() const { return awaitingKeyFrameAfterDrop_; }

private:
    FramedVideoSender(std::shared_ptr<TaskRunner> queue,
                      std::shared_ptr<FramedVideoConnection> connection, bool alreadyStarted,
                      std::int64_t targetBitrate);

    bool isTerminated() const;
    void assemble(const VideoPacket& packet);
    void frameCompleted(PendingFramedVideoFrame frame);
    void write(PendingFramedVideoFrame frame);
    void fail(std::error_code error);
    void resetState();
    void post(std::function<void(FramedVideoSender&)> step);

    const std::shared_ptr<TaskRunner> queue_;
    const std::shared_ptr<FramedVideoConnection> connection_;
    const bool alreadyStarted_;
    mutable std::mutex lifecycleLock_;
    bool isTerminated_ = false;

    std::optional<std::uint64_t> assemblingSequence_;
    Bytes assemblingFrame_;
    bool assemblingIsKeyFrame_ = false;
    bool isSending_ = false;
    std::deque<PendingFramedVideoFrame> pendingFrames_;
    bool awaitingKeyFrameAfterDrop_ = false;
    std::int64_t targetBitrate_;
};

}  // namespace quorvel
