/*
 * Turns packets posted from outside into paced datagram batches on one queue. Packets are gathered
 * into a frame, and a completed frame either starts at once or, while another is being sent, goes
 * to the backlog. A frame then loops through sendBatch, continueBatch and batchFinished until its
 * packets run out, after which the oldest waiting frame follows. Each pass ends by posting or
 * delaying the next step, so cancellation and new packets get in between. Termination is permanent
 * and is the one flag read under a lock; steps check it first and clear the state instead of going
 * on.
 */
#include "transport/video/video_datagram_sender.hpp"

#include <algorithm>
#include <limits>

namespace quorvel {

namespace {

// Both conditions are tested because POSIX lets EAGAIN and EWOULDBLOCK be different values.
bool isWouldBlock(std::error_code error) {
    return error == std::errc::resource_unavailable_try_again ||
           error == std::errc::operation_would_block;
}

bool isNoBufferSpace(std::error_code error) {
    return error == std::errc::no_buffer_space;
}

// The packets of one frame, each in its place, as the packetizer cut it.
bool isWholeFrame(const std::vector<VideoPacket>& packets) {
    // The empty test comes first since front() needs an element; a false result sends the packets
    // through assemble() one by one.
    if (packets.empty() || packets.size() != packets.front().header.packetCount) return false;
    const std::uint64_t sequence = packets.front().header.frameSequence;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const VideoPacketHeader& header = packets[i].header;
        if (header.frameSequence != sequence || header.packetIndex != i) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<VideoDatagramSender> VideoDatagramSender::create(
    std::shared_ptr<TaskRunner> queue, std::shared_ptr<VideoDatagramSink> sink,
    std::int64_t targetBitrate) {
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required:
    // post() relies on weak_from_this().
    return std::shared_ptr<VideoDatagramSender>(
        new VideoDatagramSender(std::move(queue), std::move(sink), targetBitrate));
}

VideoDatagramSender::VideoDatagramSender(std::shared_ptr<TaskRunner> queue,
                                         std::shared_ptr<VideoDatagramSink> sink,
                                         std::int64_t targetBitrate)
    : queue_(std::move(queue)),
      sink_(std::move(sink)),
      // An initial target above the maximum is kept; pacing caps it.
      targetBitrate_(std::max(targetBitrate, video_bitrate::kMinimum)) {
    backlog_.maximumCount = kMaximumBacklog;
}

VideoDatagramSender::~VideoDatagramSender() = default;

// Locked because cancel() sets the flag on its caller's thread while queue steps read it.
bool VideoDatagramSender::isTerminated() const {
    std::lock_guard guard(terminationLock_);
    return isTerminated_;
}

// The queued step holds only a weak reference, so pending work does not keep the sender alive;
// once it is gone the step does nothing. The lock() result keeps the sender alive while the step
// runs.
void VideoDatagramSender::post(std::function<void(VideoDatagramSender&)> step) {
    queue_->post([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

void VideoDatagramSender::postDelayed(std::chrono::nanoseconds delay,
                                      std::function<void(VideoDatagramSender&)> step) {
    queue_->postDelayed(delay, [weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

void VideoDatagramSender::start() {
    if (isTerminated()) return;
    post([](VideoDatagramSender& self) {
        // Checked again on the queue, since cancel() may have run after the step was posted.
        if (!self.isTerminated()) self.sink_->start();
    });
}

void VideoDatagramSender::send(VideoPacket packet) {
    post([packet = std::move(packet)](VideoDatagramSender& self) mutable {
        self.assemble(std::move(packet));
    });
}

bool VideoDatagramSender::sendFrame(std::span<const VideoPacket> packets) {
    // Copies the packets because the span need not outlive this call, while the step runs later.
    post([frame = std::vector<VideoPacket>(packets.begin(), packets.end())](
             VideoDatagramSender& self) mutable { self.assembleFrame(std::move(frame)); });
    return true;
}

void VideoDatagramSender::cancel() {
    {
        // The flag is set before the sink is cancelled, so a step woken by that sees termination
        // and reports no error. The lock is released before calling out, and the remaining state
        // is cleared on the queue, its only place of use.
        std::lock_guard guard(terminationLock_);
        if (isTerminated_) return;
        isTerminated_ = true;
    }
    sink_->cancel();
    post([](VideoDatagramSender& self) { self.resetState(); });
}

void VideoDatagramSender::updateTargetBitrate(std::int64_t bitsPerSecond) {
    post([bitsPerSecond](VideoDatagramSender& self) {
        self.targetBitrate_ =
            std::clamp(bitsPerSecond, video_bitrate::kMinimum, video_bitrate::kMaximum);
    });
}

std::int64_t VideoDatagramSender::pacingRate(std::int64_t targetBitrate) {
    // The floor meets the doubling without a jump: 20 Mbit/s also gives 40. Halving the maximum
    // before doubling caps the result, so 50 and 80 Mbit/s both give 100.
    if (targetBitrate < 20'000'000) return 40'000'000;
    return std::min<std::int64_t>(targetBitrate, video_bitrate::kMaximum / 2) * 2;
}

// Computes bytes * 8e9 / rate, rounded up, less the time already spent. 14,400 bytes at 40 Mbit/s
// take 2,880,000 ns; with 1,000,000 elapsed, 1,880,000 remain. Splitting into quotient and
// remainder keeps the product from overflowing, and a result too large for 64 bits saturates.
// Clamping the rate also rules out division by zero.
std::uint64_t VideoDatagramSender::pacingDelay(std::int64_t bytes, std::int64_t rate,
                                               std::uint64_t elapsed) {
    if (bytes < 1) return 0;
    const auto r = static_cast<std::uint64_t>(
        std::clamp(rate, video_bitrate::kMinimum, video_bitrate::kMaximum));
    const auto b = static_cast<std::uint64_t>(bytes);
    constexpr std::uint64_t kBitNanoseconds = 8'000'000'000;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t q = b / r;
    const std::uint64_t m = b % r;  // m * 8e9 < 1e8 * 8e9 fits
    std::uint64_t target = kMax;
    if (q <= kMax / kBitNanoseconds) {
        const std::uint64_t whole = q * kBitNanoseconds;
        const std::uint64_t rest = (m * kBitNanoseconds + r - 1) / r;
        if (whole <= kMax - rest) target = whole + rest;
    }
    return target > elapsed ? target - elapsed : 0;
}

void VideoDatagramSender::assemble(VideoPacket packet) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (isTerminated()) return;
    // A packet of another frame discards whatever was gathered of the previous one. The first
    // packet gathered decides whether the frame counts as a key frame.
    if (assemblingSequence_ != packet.header.frameSequence) {
        assemblingSequence_ = packet.header.frameSequence;
        assemblingPackets_.clear();
        assemblingIsKeyFrame_ = packet.header.flags.contains(VideoPacketFlags::keyFrame);
    }
    // The last index alone completes the frame, so this relies on packets arriving in packetizer
    // order.
    const bool isLast = std::uint32_t{packet.header.packetIndex} + 1 == packet.header.packetCount;
    assemblingPackets_.push_back(std::move(packet));
    if (!isLast) return;
    PendingDatagramFrame frame{std::move(assemblingPackets_), assemblingIsKeyFrame_};
    assemblingSequence_.reset();
    assemblingPackets_.clear();
    assemblingIsKeyFrame_ = false;
    frameCompleted(std::move(frame));
}

void VideoDatagramSender::assembleFrame(std::vector<VideoPacket> packets) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (isTerminated()) return;
    // A whole frame with no other one being gathered is complete as it came;
    // anything else is gathered packet by packet, as send() does.
    if (!assemblingSequence_ && isWholeFrame(packets)) {
        const bool isKeyFrame = packets.front().header.flags.contains(VideoPacketFlags::keyFrame);
        frameCompleted(PendingDatagramFrame{std::move(packets), isKeyFrame});
        return;
    }
    for (VideoPacket& packet : packets) assemble(std::move(packet));
}

void VideoDatagramSender::frameCompleted(PendingDatagramFrame frame) {
    using Outcome = DatagramFrameBacklog<PendingDatagramFrame>::EnqueueOutcome;
    if (!isSending_) {
        // Deltas are discarded here without another onFrameDropped; only a key frame ends the
        // wait.
        if (backlog_.isAwaitingKeyFrame) {
            if (!frame.isKeyFrame) return;
            backlog_.isAwaitingKeyFrame = false;
        }
        startFrame(std::move(frame));
        return;
    }
    const bool isKeyFrame = frame.isKeyFrame;
    if (backlog_.enqueue(std::move(frame), isKeyFrame) == Outcome::droppedAndAwaitingKeyFrame &&
        onFrameDropped) {
        onFrameDropped();
    }
}

void VideoDatagramSender::startFrame(PendingDatagramFrame frame) {
    if (frame.packets.empty()) {
        isSending_ = false;
        startNextFrame();
        return;
    }
    // Stays true through retries and pacing waits, which makes frames completed meanwhile queue
    // behind this one.
    isSending_ = true;
    if (isTerminated()) {
        resetState();
        return;
    }
    current_ = std::move(frame);
    sendBatch(0);
}

void VideoDatagramSender::startNextFrame() {
    if (auto next = backlog_.takeOldest()) startFrame(std::move(*next));
}

void VideoDatagramSender::sendBatch(std::size_t start) {
    if (isTerminated()) {
        resetState();
        return;
    }
    // Reached after the last batch's pacing wait too, so the next frame does not start early. A
    // 30-packet frame runs with starts 0, 12, 24 and then 30, which ends it.
    if (start >= current_.packets.size()) {
        isSending_ = false;
        current_ = {};
        startNextFrame();
        return;
    }
    batchStart_ = start;
    batchEnd_ = std::min(current_.packets.size(), start + kMaximumBatch);
    batchSent_ = 0;
    std::int64_t bytes = 0;
    for (std::size_t i = batchStart_; i < batchEnd_; ++i) {
        const VideoPacket& packet = current_.packets[i];
        auto& header = headers_[i - batchStart_];
        packet.header.encodeInto(header.data());
        // The parts refer to headers_ and to the packets in current_, so neither may change until
        // the batch is done, including across waits and retries.
        parts_[i - batchStart_] = {header, packet.payload, packet.authenticationTag};
        const auto size = static_cast<std::int64_t>(parts_[i - batchStart_].size());
        bytes = bytes > std::numeric_limits<std::int64_t>::max() - size
                    ? std::numeric_limits<std::int64_t>::max()
                    : bytes + size;
    }
    batchBytes_ = bytes;
    // Taken once per batch, before the first attempt, so time lost to a full buffer counts towards
    // the pacing delay.
    batchStartedAt_ = queue_->now();
    continueBatch();
}

void VideoDatagramSender::continueBatch() {
    if (isTerminated()) {
        resetState();
        return;
    }
    const std::size_t count = batchEnd_ - batchStart_;
    // Offers only what has not left yet: after 5 of 12, the next attempt starts at the sixth. The
    // min below keeps batchSent_ within the batch whatever count the sink returns.
    auto outcome = sink_->sendBatch(std::span(parts_).subspan(batchSent_, count - batchSent_));
    batchSent_ += std::min(outcome.sent, count - batchSent_);
    if (batchSent_ == count) {
        batchFinished();
        return;
    }
    if (!outcome.error) {
        // A short count without an error: the rest goes on at once.
        post([](VideoDatagramSender& self) { self.continueBatch(); });
    } else if (isWouldBlock(outcome.error)) {
        // The sink may answer on any thread, so the result is posted back to the queue before any
        // state is touched.
        sink_->waitWritable([weak = weak_from_this()](std::error_code error) {
            auto self = weak.lock();
            if (!self) return;
            self->post([error](VideoDatagramSender& sender) {
                if (error) {
                    sender.frameCutShort(error);
                } else {
                    sender.continueBatch();
                }
            });
        });
    } else if (isNoBufferSpace(outcome.error)) {
        postDelayed(kNoBufferSpaceRetryDelay,
                    [](VideoDatagramSender& self) { self.continueBatch(); });
    } else {
        frameCutShort(outcome.error);
    }
}

void VideoDatagramSender::batchFinished() {
    std::uint64_t wait = 0;
    // Key frames keep a wait of zero. For deltas, the 2 ms cap means 2,880,000 ns still owed
    // becomes 2,000,000.
    if (!current_.isKeyFrame) {
        const std::uint64_t now = queue_->now();
        const std::uint64_t elapsed = now > batchStartedAt_ ? now - batchStartedAt_ : 0;
        wait =
            std::min<std::uint64_t>(pacingDelay(batchBytes_, pacingRate(targetBitrate_), elapsed),
                                    static_cast<std::uint64_t>(kMaximumPacingWait.count()));
    }
    const std::size_t next = batchEnd_;
    if (wait == 0) {
        // Posted rather than called, so a long key frame does not recurse.
        post([next](VideoDatagramSender& self) { self.sendBatch(next); });
    } else {
        postDelayed(std::chrono::nanoseconds(wait),
                    [next](VideoDatagramSender& self) { self.sendBatch(next); });
    }
}

void VideoDatagramSender::frameCutShort(std::error_code error) {
    if (isTerminated()) {
        resetState();
        return;
    }
    // Runs before the state changes below, so the failed frame still counts as being sent during
    // the callback.
    if (onError) onError(error);
    isSending_ = false;
    current_ = {};
    // The waiting deltas refer to the frame that never arrived whole; a
    // waiting key frame needs nothing before it.
    while (!backlog_.frames.empty() && !backlog_.frames.front().isKeyFrame) {
        backlog_.frames.pop_front();
    }
    // Nothing usable is left, so a key frame must be requested. The flag check avoids a second
    // request while one is already awaited.
    if (backlog_.frames.empty() && !backlog_.isAwaitingKeyFrame) {
        backlog_.isAwaitingKeyFrame = true;
        if (onFrameDropped) onFrameDropped();
    }
    startNextFrame();
}

// Safe to repeat: cancel() posts it, and steps still pending then run it again.
void VideoDatagramSender::resetState() {
    assemblingSequence_.reset();
    assemblingPackets_.clear();
    assemblingIsKeyFrame_ = false;
    isSending_ = false;
    current_ = {};
    backlog_.reset();
}

}  // namespace quorvel
