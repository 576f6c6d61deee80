/*
 * Collects video packets into whole frames and writes them to a connection, one frame at a time.
 * send() posts each packet to the queue, assemble() appends it to the current frame, and
 * frameCompleted() writes, queues or drops the result. When a write completes, its handler returns
 * to the queue and starts the next pending frame. isTerminated_ is read from other threads and has
 * its own lock; the assembly and backlog state is touched only on the queue. Once cancel() or
 * fail() has set the flag, the sender stays ended.
 */
#include "transport/video/framed_video_sender.hpp"

#include <algorithm>

#include "core/support/big_endian.hpp"

namespace quorvel {

std::shared_ptr<FramedVideoSender> FramedVideoSender::create(
    std::shared_ptr<TaskRunner> queue, std::shared_ptr<FramedVideoConnection> connection,
    bool alreadyStarted, std::int64_t targetBitrate) {
    return std::shared_ptr<FramedVideoSender>(new FramedVideoSender(
        std::move(queue), std::move(connection), alreadyStarted, targetBitrate));
}

FramedVideoSender::FramedVideoSender(std::shared_ptr<TaskRunner> queue,
                                     std::shared_ptr<FramedVideoConnection> connection,
                                     bool alreadyStarted, std::int64_t targetBitrate)
    : queue_(std::move(queue)),
      connection_(std::move(connection)),
      alreadyStarted_(alreadyStarted),
      targetBitrate_(std::clamp(targetBitrate, video_bitrate::kMinimum, video_bitrate::kMaximum)) {}

bool FramedVideoSender::isTerminated() const {
    std::lock_guard guard(lifecycleLock_);
    return isTerminated_;
}

void FramedVideoSender::post(std::function<void(FramedVideoSender&)> step) {
    queue_->post([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

void FramedVideoSender::start() {
    if (alreadyStarted_ || isTerminated()) return;
    post([](FramedVideoSender& self) {
        if (!self.isTerminated()) self.connection_->start();
    });
}

void FramedVideoSender::send(VideoPacket packet) {
    if (isTerminated()) return;
    // The flag is checked again on the queue because cancel() may run between the post and this
    // step.
    post([packet = std::move(packet)](FramedVideoSender& self) {
        if (!self.isTerminated()) self.assemble(packet);
    });
}

void FramedVideoSender::cancel() {
    {
        std::lock_guard guard(lifecycleLock_);
        if (isTerminated_) return;
        isTerminated_ = true;
    }
    connection_->cancel();
    // The connection is cancelled on the caller's thread, but the frame state belongs to the queue
    // and is cleared there.
    post([](FramedVideoSender& self) { self.resetState(); });
}

void FramedVideoSender::updateTargetBitrate(std::int64_t bitsPerSecond) {
    const auto clamped =
        std::clamp(bitsPerSecond, video_bitrate::kMinimum, video_bitrate::kMaximum);
    post([clamped](FramedVideoSender& self) {
        if (!self.isTerminated()) self.targetBitrate_ = clamped;
    });
}

void FramedVideoSender::assemble(const VideoPacket& packet) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    // A new sequence number discards whatever was collected of an unfinished frame. The key frame
    // flag is taken from the first packet seen.
    if (assemblingSequence_ != packet.header.frameSequence) {
        assemblingSequence_ = packet.header.frameSequence;
        assemblingFrame_.clear();
        assemblingIsKeyFrame_ = packet.header.flags.contains(VideoPacketFlags::keyFrame);
    }
    const std::size_t size = packet.encodedSize();
    // The length does not count its own 4 bytes. For a first packet of 1,000 bytes the prefix says
    // 1,000, the packet starts at offset 4 and the buffer ends at 1,004.
    appendBigEndian(assemblingFrame_, static_cast<std::uint32_t>(size));
    const std::size_t at = assemblingFrame_.size();
    assemblingFrame_.resize(at + size);
    packet.encodeInto(assemblingFrame_.data() + at);
    // Indexes start at zero, so with a packetCount of 3 the packet with index 2 completes the
    // frame. This expects packets in order.
    if (std::uint32_t{packet.header.packetIndex} + 1 != packet.header.packetCount) return;
    PendingFramedVideoFrame frame{*assemblingSequence_, std::move(assemblingFrame_),
                                  assemblingIsKeyFrame_};
    assemblingSequence_.reset();
    assemblingFrame_.clear();
    assemblingIsKeyFrame_ = false;
    frameCompleted(std::move(frame));
}

void FramedVideoSender::frameCompleted(PendingFramedVideoFrame frame) {
    if (awaitingKeyFrameAfterDrop_) {
        if (!frame.isKeyFrame) return;
        awaitingKeyFrameAfterDrop_ = false;
        // An idle sender has no backlog, since each completed write takes the next pending frame.
        // When busy, the key frame replaces the older frames still waiting.
        if (!isSending_) {
            write(std::move(frame));
        } else {
            pendingFrames_.clear();
            pendingFrames_.push_back(std::move(frame));
        }
        return;
    }
    if (!isSending_) {
        write(std::move(frame));
    } else if (pendingFrames_.size() < kMaximumPendingFrames) {
        pendingFrames_.push_back(std::move(frame));
    } else if (frame.isKeyFrame) {
        pendingFrames_.clear();
        pendingFrames_.push_back(std::move(frame));
    } else {
        // Later delta frames build on the dropped one, so they are held back too. They return
        // above, so onFrameDropped runs once for each such gap.
        awaitingKeyFrameAfterDrop_ = true;
        if (onFrameDropped) onFrameDropped();
    }
}

void FramedVideoSender::write(PendingFramedVideoFrame frame) {
    if (isTerminated()) {
        resetState();
        return;
    }
    isSending_ = true;
    connection_->send(std::move(frame.data), [weak = weak_from_this()](std::error_code error) {
        auto self = weak.lock();
        if (!self) return;
        // The next write starts from a queue step, so the completion handler itself never touches
        // the frame state.
        self->post([error](FramedVideoSender& sender) {
            if (sender.isTerminated()) {
                sender.resetState();
                return;
            }
            if (error) {
                sender.fail(error);
                return;
            }
            sender.isSending_ = false;
            if (!sender.pendingFrames_.empty()) {
                PendingFramedVideoFrame next = std::move(sender.pendingFrames_.front());
                sender.pendingFrames_.pop_front();
                sender.write(std::move(next));
            }
        });
    });
}

void FramedVideoSender::fail(std::error_code error) {
    {
        // Whichever of cancel() and fail() sets the flag first wins, so a write error after
        // cancel() is not reported. The lock is released before onError, which may then call
        // cancel().
        std::lock_guard guard(lifecycleLock_);
        if (isTerminated_) return;
        isTerminated_ = true;
    }
    resetState();
    connection_->cancel();
    if (onError) onError(error);
}

void FramedVideoSender::resetState() {
    assemblingSequence_.reset();
    assemblingFrame_.clear();
    assemblingIsKeyFrame_ = false;
    isSending_ = false;
    pendingFrames_.clear();
    awaitingKeyFrameAfterDrop_ = false;
}

}  // namespace quorvel
