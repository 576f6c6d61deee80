/*
 * Writes program-audio packets to a byte stream one at a time and keeps a short backlog while a
 * write is in flight. send() moves to the queue, where accept() either writes at once or queues,
 * and writeCompleted() starts the next write. isSending_ and pending_ belong to the queue;
 * terminated_ has its own lock because cancel() sets it on the caller's thread.
 */
#include "transport/audio/framed_program_audio_sender.hpp"

#include "core/runtime/bind_weak.hpp"
#include "core/support/big_endian.hpp"

namespace quorvel {

std::shared_ptr<FramedProgramAudioSender> FramedProgramAudioSender::create(
    std::shared_ptr<TaskRunner> queue, std::shared_ptr<FramedVideoConnection> connection,
    bool alreadyStarted) {
    return std::shared_ptr<FramedProgramAudioSender>(
        new FramedProgramAudioSender(std::move(queue), std::move(connection), alreadyStarted));
}

FramedProgramAudioSender::FramedProgramAudioSender(
    std::shared_ptr<TaskRunner> queue, std::shared_ptr<FramedVideoConnection> connection,
    bool alreadyStarted)
    : queue_(std::move(queue)),
      connection_(std::move(connection)),
      alreadyStarted_(alreadyStarted) {}

bool FramedProgramAudioSender::isTerminated() const {
    std::lock_guard guard(lifecycleLock_);
    return terminated_;
}

void FramedProgramAudioSender::start() {
    if (alreadyStarted_ || isTerminated()) return;
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        // The flag is checked again here because cancel() may have run between the post and this
        // task.
        if (self && !self->isTerminated()) self->connection_->start();
    });
}

void FramedProgramAudioSender::send(ProgramAudioPacket packet) {
    queue_->post([weak = weak_from_this(), packet = std::move(packet)]() mutable {
        if (auto self = weak.lock()) self->accept(std::move(packet));
    });
}

void FramedProgramAudioSender::cancel() {
    {
        // The lock covers just the flag and is released before the connection is cancelled, so
        // code run by that call can use isTerminated() without a deadlock. Only the first cancel()
        // goes on.
        std::lock_guard guard(lifecycleLock_);
        if (terminated_) return;
        terminated_ = true;
    }
    connection_->cancel();
    // The backlog is touched on the queue alone, so clearing it is posted instead of done on the
    // caller's thread.
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->pending_.clear();
            self->isSending_ = false;
        }
    });
}

void FramedProgramAudioSender::accept(ProgramAudioPacket packet) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (isTerminated()) return;
    if (!isSending_) {
        write(packet);
        return;
    }
    // With packet 1 in flight and 2 to 9 waiting, packet 10 pushes out packet 2, and the backlog
    // stays at 8.
    if (pending_.size() >= backlogLimit) {
        pending_.pop_front();
        if (onPacketDropped) onPacketDropped();
    }
    pending_.push_back(std::move(packet));
}

void FramedProgramAudioSender::write(const ProgramAudioPacket& packet) {
    if (isTerminated()) return;
    isSending_ = true;
    const std::size_t size = packet.serializedLength();
    Bytes record(4 + size);
    // The length counts the packet without its own 4 bytes: a 56-byte packet gives a 60-byte
    // record that starts 00 00 00 38.
    writeBigEndian(record.data(), static_cast<std::uint32_t>(size));
    packet.serializeInto(record.data() + 4);
    connection_->send(std::move(record), bindWeak(queue_, weak_from_this(),
                                                  &FramedProgramAudioSender::writeCompleted));
}

void FramedProgramAudioSender::writeCompleted(std::error_code error) {
    if (isTerminated()) return;
    if (error) {
        if (onError) onError(error);
    } else {
        ++written_;
    }
    // isSending_ is cleared only when nothing waits. Between two queued writes it stays true, so a
    // new packet can't overtake the waiting ones.
    if (pending_.empty()) {
        isSending_ = false;
        return;
    }
    // Moved out before pop_front(), which would destroy the packet that write() takes by
    // reference.
    ProgramAudioPacket next = std::move(pending_.front());
    pending_.pop_front();
    write(next);
}

}  // namespace quorvel
