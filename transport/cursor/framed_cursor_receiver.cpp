/*
 * Passes listener records through accept(), which opens each one and asks the sequence filter
 * whether it is newer, then counts and delivers what passes. The listener's callbacks are set once
 * in connect() and hold weak pointers, because the receiver owns the listener and a strong capture
 * would keep both alive forever. The filter is touched only on the queue, so start() and stop()
 * post its reset there.
 */
#include "transport/cursor/framed_cursor_receiver.hpp"

namespace quorvel {

std::shared_ptr<FramedCursorReceiver> FramedCursorReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, std::uint16_t port,
    CursorPacketProtector protector) {
    auto receiver = std::shared_ptr<FramedCursorReceiver>(
        new FramedCursorReceiver(context, std::move(queue), port, std::move(protector)));
    // This waits until a shared_ptr owns the object: inside the constructor weak_from_this() would
    // be empty and no callback could ever lock it.
    receiver->connect();
    return receiver;
}

// queue_ copies the pointer before listener_ moves it away. Members initialise in declaration
// order, so queue_ must stay declared ahead of listener_.
FramedCursorReceiver::FramedCursorReceiver(asio::io_context& context,
                                           std::shared_ptr<TaskRunner> queue, std::uint16_t port,
                                           CursorPacketProtector protector)
    : queue_(queue),
      protector_(std::move(protector)),
      listener_(FramedRecordListener::create(
          context, std::move(queue),
          {.port = port,
           .maximumCandidates = maximumCandidateConnections,
           .candidateLifetime = candidateLifetime,
           .invalidRecordLength = CursorTransportErrorCase::malformedRecord,
           .connectionClosed = CursorTransportErrorCase::connectionClosed,
           .fixedRecordLength = CursorPacketProtector::sealedByteCount,
           .candidatesReadOnAfterRefusal = true})) {}

void FramedCursorReceiver::connect() {
    const std::weak_ptr<FramedCursorReceiver> weak = weak_from_this();
    listener_->onReady = [weak](std::uint16_t port) {
        auto self = weak.lock();
        if (!self) return;
        self->port_ = port;
        if (self->onReady) self->onReady(port);
    };
    listener_->onListenerError = [weak](std::error_code error) {
        if (auto self = weak.lock(); self && self->onError) self->onError(error);
    };
    // A stream that broke, active or not, loses what it was reading.
    const auto ended = [weak](std::error_code) {
        if (auto self = weak.lock()) self->drop();
    };
    listener_->onActiveStreamEnded = ended;
    listener_->onCandidateStreamEnded = ended;
    listener_->onCandidateRecord = [weak](FramedRecordListener::CandidateKey key,
                                          const Bytes& record) {
        auto self = weak.lock();
        if (!self) return;
        if (auto packet = self->accept(record)) {
            // Promotion comes only after accept() has passed a record, so a stream that merely
            // connects or sends unreadable records cannot displace the active one.
            self->listener_->activate(key);
            ++self->delivered_;
            // The clock reading is divided by 1e9 for delivery, so 2500000000 arrives as 2.5.
            if (self->onPacket)
                self->onPacket(static_cast<double>(self->queue_->now()) / 1e9, *packet);
        }
    };
    listener_->onActiveRecord = [weak](const Bytes& record) {
        auto self = weak.lock();
        if (!self) return;
        if (auto packet = self->accept(record)) {
            ++self->delivered_;
            if (self->onPacket)
                self->onPacket(static_cast<double>(self->queue_->now()) / 1e9, *packet);
        }
    };
}

std::optional<CursorPacket> FramedCursorReceiver::accept(const Bytes& record) {
    const CursorPacketResult opened = protector_.open(record);
    const auto* packet = std::get_if<CursorPacket>(&opened);
    // The check for a packet comes first, so a record that fails to open never reaches the
    // sequence filter.
    if (!packet || !sequenceFilter_.accept(packet->sequence)) {
        drop();
        return std::nullopt;
    }
    return *packet;
}

// Shared by refused records and broken streams, so droppedCount() is the sum of both.
void FramedCursorReceiver::drop() {
    ++dropped_;
    if (onPacketDropped) onPacketDropped();
}

std::error_code FramedCursorReceiver::start() {
    // The task holds a weak pointer and does nothing if the receiver is gone by the time it runs.
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->sequenceFilter_.reset();
    });
    return listener_->start();
}

void FramedCursorReceiver::stop() {
    listener_->stop();
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->sequenceFilter_.reset();
    });
}

}  // namespace quorvel
