#include "transport/video/framed_video_receiver.hpp"

#include <asio/ip/address.hpp>
#include <asio/read.hpp>

#include "core/support/big_endian.hpp"

namespace quorvel {

namespace {

class FramedVideoErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "FramedVideoError"; }
    std::string message(int value) const override {
        return std::string(caseName(static_cast<FramedVideoErrorCase>(value - 1)));
    }
};

}  // namespace

const std::error_category& framedVideoErrorCategory() {
    static const FramedVideoErrorCategory category;
    return category;
}

struct FramedVideoReceiver::Connection {
    explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    asio::ip::tcp::socket socket;
    std::array<std::uint8_t, 4> length{};
    Bytes record;
    TaskHandle deadline;

    void close() {
        std::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        deadline.cancel();
    }
};

std::shared_ptr<FramedVideoReceiver> FramedVideoReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, std::uint16_t port,
    VideoPacketValidator packetValidator) {
    return std::shared_ptr<FramedVideoReceiver>(
        new FramedVideoReceiver(context, std::move(queue), port, std::move(packetValidator)));
}

FramedVideoReceiver::FramedVideoReceiver(asio::io_context& context,
                                         std::shared_ptr<TaskRunner> queue, std::uint16_t port,
                                         VideoPacketValidator packetValidator)
    : context_(context),
      queue_(std::move(queue)),
      port_(port),
      packetValidator_(std::move(packetValidator)) {}

void FramedVideoReceiver::post(std::function<void(FramedVideoReceiver&)> step) {
    queue_->post([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

std::error_code FramedVideoReceiver::start() {
    reconnectFailureWorkItem_.cancel();
    hasReconnectFailureWorkItem_ = false;
    packetFreshness_.clear();
    std::error_code error;
    auto listener = std::make_unique<asio::ip::tcp::acceptor>(context_);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port_);
    listener->open(endpoint.protocol(), error);
    if (!error) listener->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) listener->bind(endpoint, error);
    if (!error) listener->listen(asio::socket_base::max_listen_connections, error);
    if (error) return error;
    const std::uint16_t bound = listener->local_endpoint(error).port();
    listener_ = std::move(listener);
    ++listenerGeneration_;
    post([bound](FramedVideoReceiver& self) {
        if (self.listener_ && self.onReady) self.onReady(bound);
        self.accept();
    });
    return {};
}

void FramedVideoReceiver::cancel() {
    post([](FramedVideoReceiver& self) {
        self.reconnectFailureWorkItem_.cancel();
        self.hasReconnectFailureWorkItem_ = false;
        if (self.listener_) {
            std::error_code ignored;
            self.listener_->close(ignored);
            self.listener_.reset();
        }
        if (auto active = self.connectionSlot_.take()) active->close();
        for (auto& [key, candidate] : self.candidates_) candidate->close();
        self.candidates_.clear();
    });
}

void FramedVideoReceiver::accept() {
    if (!listener_) return;
    const std::uint64_t listener = listenerGeneration_;
    listener_->async_accept(
        [weak = weak_from_this(), listener](std::error_code error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self) return;
            auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
            self->post([error, shared, listener](FramedVideoReceiver& receiver) {
                // A cancelled listener's last accept is no failure of the current one.
                if (!receiver.listener_ || receiver.listenerGeneration_ != listener) return;
                if (error) {
                    if (receiver.onError) receiver.onError(error);
                    return;
                }
                receiver.admit(std::move(*shared));
                receiver.accept();
            });
        });
}

void FramedVideoReceiver::admit(asio::ip::tcp::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    if (candidates_.size() >= kMaximumCandidateConnections) {
        connection->close();
        return;
    }
    candidates_[connection.get()] = connection;
    connection->deadline =
        queue_->postDelayed(kCandidateDeadline, [weak = weak_from_this(), key = connection.get()] {
            auto self = weak.lock();
            if (!self) return;
            auto found = self->candidates_.find(key);
            if (found == self->candidates_.end()) return;
            found->second->close();
            self->candidates_.erase(found);
        });
    readRecord(connection);
}

// Every socket operation starts on the queue, which also closes the socket;
// completions only hop back to it.
void FramedVideoReceiver::readRecord(const std::shared_ptr<Connection>& connection) {
    asio::async_read(connection->socket, asio::buffer(connection->length),
                     [weak = weak_from_this(), connection](std::error_code error, std::size_t) {
                         auto self = weak.lock();
                         if (!self) return;
                         self->post([connection, error](FramedVideoReceiver& r) {
                             r.lengthRead(connection, error);
                         });
                     });
}

void FramedVideoReceiver::lengthRead(const std::shared_ptr<Connection>& connection,
                                     std::error_code error) {
    if (error) {
        recordRead(connection, error);
        return;
    }
    const std::uint32_t length = loadBigEndian<std::uint32_t>(connection->length.data());
    if (length < kMinimumRecordLength || length > kMaximumRecordLength) {
        recordRead(connection, FramedVideoErrorCase::invalidFrameLength);
        return;
    }
    if (!connection->socket.is_open()) return;
    connection->record.resize(length);
    asio::async_read(connection->socket, asio::buffer(connection->record),
                     [weak = weak_from_this(), connection](std::error_code error, std::size_t) {
                         auto self = weak.lock();
                         if (!self) return;
                         self->post([connection, error](FramedVideoReceiver& r) {
                             r.recordRead(connection, error);
                         });
                     });
}

void FramedVideoReceiver::recordRead(const std::shared_ptr<Connection>& connection,
                                     std::error_code error) {
    // The end of the stream before a whole unit is a close, not a failure.
    if (error == asio::error::eof) error = FramedVideoErrorCase::connectionClosed;
    if (candidates_.contains(connection.get())) {
        prove(connection, error);
        return;
    }
    if (!connectionSlot_.holds(connection)) return;
    if (error) {
        activeFailed(connection, error);
        return;
    }
    auto parsed = VideoPacket::parse(connection->record);
    if (auto* packet = std::get_if<VideoPacket>(&parsed);
        packet && packetValidator_ && packetValidator_(*packet)) {
        packetFreshness_.observe(VideoPacketFreshnessGate::positionOf(*packet));
        if (onPacket) onPacket(*packet);
    }
    readRecord(connection);
}

void FramedVideoReceiver::removeCandidate(const std::shared_ptr<Connection>& connection) {
    connection->close();
    candidates_.erase(connection.get());
}

void FramedVideoReceiver::prove(const std::shared_ptr<Connection>& connection,
                                std::error_code error) {
    if (error) {
        removeCandidate(connection);
        return;
    }
    auto parsed = VideoPacket::parse(connection->record);
    auto* packet = std::get_if<VideoPacket>(&parsed);
    if (!packet || !packetValidator_ || !packetValidator_(*packet)) {
        removeCandidate(connection);
        return;
    }
    const auto position = VideoPacketFreshnessGate::positionOf(*packet);
    if (connectionSlot_.current() && packetFreshness_.highestPosition() &&
        !packetFreshness_.isNewer(position)) {
        removeCandidate(connection);
        return;
    }
    packetFreshness_.observe(position);
    connection->deadline.cancel();
    candidates_.erase(connection.get());
    if (auto previous = connectionSlot_.replace(connection)) previous->close();
    reconnectFailureWorkItem_.cancel();
    hasReconnectFailureWorkItem_ = false;
    if (onPacket) onPacket(*packet);
    readRecord(connection);
}

void FramedVideoReceiver::activeFailed(const std::shared_ptr<Connection>& connection,
                                       std::error_code error) {
    if (auto cleared = connectionSlot_.clear(connection)) cleared->close();
    if (error != FramedVideoErrorCase::connectionClosed) {
        if (onError) onError(error);
        return;
    }
    if (!listener_) return;
    reconnectFailureWorkItem_.cancel();
    hasReconnectFailureWorkItem_ = true;
    reconnectFailureWorkItem_ =
        queue_->postDelayed(kReconnectReportDelay, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->hasReconnectFailureWorkItem_) return;
            self->hasReconnectFailureWorkItem_ = false;
            if (!self->listener_ || self->connectionSlot_.current()) return;
            if (self->onError) self->onError(FramedVideoErrorCase::connectionClosed);
        });
}

}  // namespace quorvel
