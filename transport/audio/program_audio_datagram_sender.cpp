/*
 * Paces one receiver's packets onto a datagram sink. send() posts to the queue, enqueue() bounds
 * the waiting list, and drainNext() transmits one datagram and sets a timer that calls it again
 * until the list is empty. isSending_ means that this timer is outstanding, not that the socket is
 * busy. The terminated flag is shared between threads under a lock and is checked again in each
 * queued step, since cancel() can come between posting and running.
 */
#include "transport/audio/program_audio_datagram_sender.hpp"

#include <algorithm>

namespace quorvel {

namespace {

// A full socket buffer: this datagram is lost, the channel is fine.
bool losesOnlyThisDatagram(std::error_code error) {
    return error == std::errc::resource_unavailable_try_again ||
           error == std::errc::operation_would_block || error == std::errc::no_buffer_space;
}

}  // namespace

std::shared_ptr<ProgramAudioDatagramSender> ProgramAudioDatagramSender::create(
    std::shared_ptr<TaskRunner> queue, std::shared_ptr<ProgramAudioDatagramSink> sink,
    std::optional<std::uint64_t> redundantCopyDelayMilliseconds) {
    return std::shared_ptr<ProgramAudioDatagramSender>(new ProgramAudioDatagramSender(
        std::move(queue), std::move(sink), redundantCopyDelayMilliseconds));
}

// An empty optional compares unequal to 0 and stays empty, while 0 becomes empty, so send() only
// has to test for a value.
ProgramAudioDatagramSender::ProgramAudioDatagramSender(
    std::shared_ptr<TaskRunner> queue, std::shared_ptr<ProgramAudioDatagramSink> sink,
    std::optional<std::uint64_t> redundantCopyDelayMilliseconds)
    : queue_(std::move(queue)),
      sink_(std::move(sink)),
      redundantCopyDelayMilliseconds_(
          redundantCopyDelayMilliseconds == 0 ? std::nullopt : redundantCopyDelayMilliseconds) {}

bool ProgramAudioDatagramSender::isTerminated() const {
    std::lock_guard guard(lifecycleLock_);
    return terminated_;
}

void ProgramAudioDatagramSender::start() {
    if (isTerminated()) return;
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && !self->isTerminated()) self->sink_->start();
    });
}

void ProgramAudioDatagramSender::send(ProgramAudioPacket packet) {
    // The primary and its copy share one immutable packet, so the payload is not duplicated while
    // both wait.
    auto shared = std::make_shared<const ProgramAudioPacket>(std::move(packet));
    queue_->post([weak = weak_from_this(), shared] {
        auto self = weak.lock();
        if (!self) return;
        self->enqueue(shared, false);
        if (!self->redundantCopyDelayMilliseconds_) return;
        // The very same packet: same sequence, ciphertext and tag.
        const auto delay = std::chrono::milliseconds(*self->redundantCopyDelayMilliseconds_);
        // The delay runs from the moment the primary is queued, not from its transmission. The
        // copy joins the back of the list, so it cannot overtake its primary, and it is still sent
        // if the primary was dropped.
        self->queue_->postDelayed(delay, [weak, shared] {
            if (auto later = weak.lock()) later->enqueue(shared, true);
        });
    });
}

void ProgramAudioDatagramSender::cancel() {
    {
        // The lock covers only the flag. std::mutex is not recursive, so holding it across
        // sink_->cancel() would deadlock if that call led back to isTerminated().
        std::lock_guard guard(lifecycleLock_);
        if (terminated_) return;
        terminated_ = true;
    }
    sink_->cancel();
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->pending_.clear();
            self->isSending_ = false;
        }
    });
}

void ProgramAudioDatagramSender::enqueue(std::shared_ptr<const ProgramAudioPacket> packet,
                                         bool isRedundantCopy) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (isTerminated()) return;
    // Room is made before appending, so the list never exceeds 64. The copy nearest the front goes
    // first and is not counted as a drop.
    if (pending_.size() >= pendingCapacity) {
        auto copy = std::find_if(pending_.begin(), pending_.end(),
                                 [](const PendingDatagram& d) { return d.isRedundantCopy; });
        if (copy != pending_.end()) {
            pending_.erase(copy);
        } else {
            pending_.pop_front();
            ++dropped_;
            if (onPacketDropped) onPacketDropped();
        }
    }
    pending_.push_back({std::move(packet), isRedundantCopy});
    drainNext();
}

void ProgramAudioDatagramSender::drainNext() {
    if (isTerminated() || isSending_ || pending_.empty()) return;
    PendingDatagram next = std::move(pending_.front());
    pending_.pop_front();
    // Stays set until the timer fires even if nothing is waiting, so a packet arriving 0.5 ms
    // later still waits out the gap.
    isSending_ = true;
    transmit(*next.packet);
    // The size is taken after the pop: 9 waiting leaves 8 and gives 1 ms, 8 waiting leaves 7 and
    // gives 2 ms.
    const auto delay = pending_.size() >= fastPacingThreshold ? fastPacingDelay : pacingDelay;
    queue_->postDelayed(delay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->isTerminated()) return;
        // Cleared first, or drainNext() would return at once and the list would stall.
        self->isSending_ = false;
        self->drainNext();
    });
}

void ProgramAudioDatagramSender::transmit(const ProgramAudioPacket& packet) {
    const auto header = packet.header.serialized();
    const std::error_code error =
        sink_->send(header, packet.encryptedPayload, packet.authenticationTag);
    if (!error) {
        ++sent_;
    } else if (losesOnlyThisDatagram(error)) {
        ++lost_;
    } else if (!failureReported_) {
        failureReported_ = true;
        if (onError) onError(error);
    }
}

}  // namespace quorvel
