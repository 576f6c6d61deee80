/*
 * Seals cursor packets and sends them one at a time, keeping only the newest of those that arrive
 * meanwhile. send() posts to accept(), which transmits at once or parks the packet; completed()
 * frees the way and transmits the parked one. The in-flight flag and the parked packet are touched
 * on the queue alone, while the terminated flag has a lock because stop() may come from any
 * thread.
 */
#include "transport/cursor/cursor_record_sender.hpp"

namespace quorvel {

CursorRecordSender::CursorRecordSender(std::shared_ptr<TaskRunner> queue,
                                       std::shared_ptr<CursorRecordConnection> connection,
                                       CursorPacketProtector protector, bool startsConnection,
                                       bool watchesConnection)
    : queue_(std::move(queue)),
      connection_(std::move(connection)),
      protector_(std::move(protector)),
      startsConnection_(startsConnection),
      watchesConnection_(watchesConnection) {}

bool CursorRecordSender::isTerminated() const {
    std::lock_guard guard(lifecycleLock_);
    return terminated_;
}

void CursorRecordSender::start() {
    // With a stream that is already running this does nothing, and send() works without it.
    if (!startsConnection_ || isTerminated()) return;
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        // Checked again because stop() may have run since the post; the cancelled connection must
        // not be started.
        if (!self || self->isTerminated()) return;
        std::function<void(std::error_code)> onFailed;
        if (self->watchesConnection_) {
            // The connection may report from another thread, so the error hops to the queue. The
            // queue is captured by itself, as the sender may be gone by then.
            onFailed = [weak, queue = self->queue_](std::error_code error) {
                queue->post([weak, error] {
                    auto sender = weak.lock();
                    if (sender && !sender->isTerminated() && sender->onError) {
                        sender->onError(error);
                    }
                });
            };
        }
        self->connection_->start(std::move(onFailed));
    });
}

void CursorRecordSender::send(const CursorPacket& packet) {
    queue_->post([weak = weak_from_this(), packet] {
        if (auto self = weak.lock()) self->accept(packet);
    });
}

void CursorRecordSender::stop() {
    {
        std::lock_guard guard(lifecycleLock_);
        if (terminated_) return;
        // Set before cancel(), so that the completion of an aborted send finds the sender
        // terminated and is not reported as an error. Later callers return above.
        terminated_ = true;
    }
    connection_->cancel();
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->pendingLatest_.reset();
            self->isSending_ = false;
        }
    });
}

void CursorRecordSender::accept(const CursorPacket& packet) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (isTerminated()) return;
    if (!isSending_) {
        transmit(packet);
        return;
    }
    // With A in flight and B parked, C takes B's place: B is counted as dropped and C goes out
    // when A completes.
    if (pendingLatest_) {
        ++dropped_;
        if (onPacketDropped) onPacketDropped();
    }
    pendingLatest_ = packet;
}

void CursorRecordSender::transmit(const CursorPacket& packet) {
    if (isTerminated()) return;
    if (auto error = protector_.sealInto(packet, sealed_.data())) {
        // Nothing is in flight after a refused record: the next goes at once.
        if (onError) onError(*error);
        return;
    }
    // Set before the hand-over, since a connection may complete inside send(). While it is set no
    // other packet is sealed, so sealed_ keeps its bytes until the completion has come back.
    isSending_ = true;
    connection_->send(sealed_, [weak = weak_from_this(), queue = queue_](std::error_code error) {
        queue->post([weak, error] {
            if (auto self = weak.lock()) self->completed(error);
        });
    });
}

void CursorRecordSender::completed(std::error_code error) {
    if (isTerminated()) return;
    if (error) {
        if (onError) onError(error);
    } else {
        ++sent_;
    }
    // The waiting record goes even after a failed one: the owner decides
    // whether the channel is lost.
    isSending_ = false;
    // onError may have called stop(), hence the fresh check. A packet refused by the protector
    // leaves isSending_ false, and the loop then ends on the empty slot.
    while (pendingLatest_ && !isSending_ && !isTerminated()) {
        const CursorPacket next = *pendingLatest_;
        // Emptied before transmitting, so the packet cannot go out twice.
        pendingLatest_.reset();
        transmit(next);
    }
}

std::shared_ptr<CursorDatagramSender> CursorDatagramSender::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, std::string host,
    std::uint16_t port, ConnectionPolicy policy,
    const std::optional<NetworkInterface>& requiredInterface, CursorPacketProtector protector) {
    // Nothing is opened yet; the socket is opened and connected by start().
    auto connection = makeUdpCursorRecordConnection(
        context, std::move(host), port, TransportParameters::udp(policy, requiredInterface));
    return create(std::move(queue), std::move(connection), std::move(protector));
}

std::shared_ptr<CursorDatagramSender> CursorDatagramSender::create(
    std::shared_ptr<TaskRunner> queue, std::shared_ptr<CursorRecordConnection> connection,
    CursorPacketProtector protector) {
    return std::shared_ptr<CursorDatagramSender>(new CursorDatagramSender(
        std::move(queue), std::move(connection), std::move(protector), true, true));
}

std::shared_ptr<FramedCursorSender> FramedCursorSender::create(
    std::shared_ptr<TaskRunner> queue, std::shared_ptr<FramedVideoConnection> stream,
    CursorPacketProtector protector, bool alreadyStarted) {
    // The stream is started only if its owner has not done so. It is not watched, because its end
    // shows as failed writes, which reach onError through completed().
    return std::shared_ptr<FramedCursorSender>(new FramedCursorSender(
        std::move(queue), makeStreamCursorRecordConnection(std::move(stream)), std::move(protector),
        !alreadyStarted, false));
}

}  // namespace quorvel
