/*
 * Turns the records of a FramedRecordListener into video packets for onPacket. A candidate
 * stream's record goes to prove(), which may make that stream the active one; the active stream's
 * records go to deliver(). Both parse, validate and feed packetFreshness_, which decides whether a
 * later candidate may replace a running stream. When the active stream ends, activeEnded() reports
 * an error at once but holds a clean close back. create() wires the callbacks before start() can
 * be called.
 */
#include "transport/video/framed_video_receiver.hpp"

namespace quorvel {

namespace {

class FramedVideoErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "FramedVideoError"; }
    std::string message(int value) const override {
        // make_error_code() adds 1 because zero means success in a std::error_code. The 1 comes
        // off here: invalidFrameLength is case 1, travels as 2 and is looked up as 1.
        return std::string(caseName(static_cast<FramedVideoErrorCase>(value - 1)));
    }
};

}  // namespace

const std::error_category& framedVideoErrorCategory() {
    static const FramedVideoErrorCategory category;
    return category;
}

std::shared_ptr<FramedVideoReceiver> FramedVideoReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, std::uint16_t port,
    VideoPacketValidator packetValidator) {
    auto receiver = std::shared_ptr<FramedVideoReceiver>(
        new FramedVideoReceiver(context, std::move(queue), port, std::move(packetValidator)));
    // weak_from_this() works only once a shared_ptr owns the object, so the constructor cannot do
    // this wiring.
    receiver->connect();
    return receiver;
}

// queue_ copies the pointer before listener_ takes it by move, which relies on queue_ being
// declared first in the class.
FramedVideoReceiver::FramedVideoReceiver(asio::io_context& context,
                                         std::shared_ptr<TaskRunner> queue, std::uint16_t port,
                                         VideoPacketValidator packetValidator)
    : queue_(queue),
      packetValidator_(std::move(packetValidator)),
      listener_(FramedRecordListener::create(
          context, std::move(queue),
          {.port = port,
           .minimumRecordLength = static_cast<std::uint32_t>(kMinimumRecordLength),
           .maximumRecordLength = static_cast<std::uint32_t>(kMaximumRecordLength),
           .maximumCandidates = kMaximumCandidateConnections,
           .candidateLifetime = kCandidateDeadline,
           .invalidRecordLength = FramedVideoErrorCase::invalidFrameLength,
           .connectionClosed = FramedVideoErrorCase::connectionClosed})) {}

// The receiver owns the listener, so the callbacks hold the receiver weakly; strong pointers would
// form a cycle.
void FramedVideoReceiver::connect() {
    const std::weak_ptr<FramedVideoReceiver> weak = weak_from_this();
    listener_->onReady = [weak](std::uint16_t port) {
        if (auto self = weak.lock(); self && self->onReady) self->onReady(port);
    };
    listener_->onListenerError = [weak](std::error_code error) {
        if (auto self = weak.lock(); self && self->onError) self->onError(error);
    };
    listener_->onCandidateRecord = [weak](FramedRecordListener::CandidateKey key,
                                          const Bytes& record) {
        if (auto self = weak.lock()) self->prove(key, record);
    };
    listener_->onActiveRecord = [weak](const Bytes& record) {
        if (auto self = weak.lock()) self->deliver(record);
    };
    listener_->onActiveStreamEnded = [weak](std::error_code error) {
        if (auto self = weak.lock()) self->activeEnded(error);
    };
}

void FramedVideoReceiver::post(std::function<void(FramedVideoReceiver&)> step) {
    queue_->post([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

void FramedVideoReceiver::cancelReconnectReport() {
    reconnectFailureWorkItem_.cancel();
    hasReconnectFailureWorkItem_ = false;
}

// The gate and the pending report are the queue's: a restart resets them
// there, ahead of the new listener's first connection.
std::error_code FramedVideoReceiver::start() {
    post([](FramedVideoReceiver& self) {
        self.cancelReconnectReport();
        self.packetFreshness_.clear();
    });
    return listener_->start();
}

void FramedVideoReceiver::cancel() {
    listener_->stop();
    post([](FramedVideoReceiver& self) { self.cancelReconnectReport(); });
}

void FramedVideoReceiver::prove(FramedRecordListener::CandidateKey key, const Bytes& record) {
    auto parsed = VideoPacket::parse(record);
    auto* packet = std::get_if<VideoPacket>(&parsed);
    // Without a validator no packet is accepted.
    if (!packet || !packetValidator_ || !packetValidator_(*packet)) return;
    const auto position = VideoPacketFreshnessGate::positionOf(*packet);
    // While a stream is active, only a newer position may replace it. With none active, an
    // accepted packet is enough, even at an old position, so a stream can resume after a close.
    if (listener_->hasActiveStream() && packetFreshness_.highestPosition() &&
        !packetFreshness_.isNewer(position)) {
        return;
    }
    packetFreshness_.observe(position);
    listener_->activate(key);
    cancelReconnectReport();
    // The record that proves the stream is also video, so it is passed on like the ones after it.
    if (onPacket) onPacket(*packet);
}

void FramedVideoReceiver::deliver(const Bytes& record) {
    auto parsed = VideoPacket::parse(record);
    if (auto* packet = std::get_if<VideoPacket>(&parsed);
        packet && packetValidator_ && packetValidator_(*packet)) {
        // Freshness is recorded but not checked here: it raises the bar for candidates and does
        // not filter the active stream.
        packetFreshness_.observe(VideoPacketFreshnessGate::positionOf(*packet));
        if (onPacket) onPacket(*packet);
    }
}

void FramedVideoReceiver::activeEnded(std::error_code error) {
    if (error != FramedVideoErrorCase::connectionClosed) {
        if (onError) onError(error);
        return;
    }
    if (!listener_->isListening()) return;
    cancelReconnectReport();
    hasReconnectFailureWorkItem_ = true;
    reconnectFailureWorkItem_ =
        queue_->postDelayed(kReconnectReportDelay, [weak = weak_from_this()] {
            auto self = weak.lock();
            // The flag also stops a callback that was already under way when the report was
            // cancelled.
            if (!self || !self->hasReconnectFailureWorkItem_) return;
            self->hasReconnectFailureWorkItem_ = false;
            if (!self->listener_->isListening() || self->listener_->hasActiveStream()) return;
            if (self->onError) self->onError(FramedVideoErrorCase::connectionClosed);
        });
}

}  // namespace quorvel
