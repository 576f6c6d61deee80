#include "transport/audio/framed_program_audio_receiver.hpp"

#include <asio/ip/address.hpp>
#include <asio/read.hpp>

#include "core/support/big_endian.hpp"

namespace quorvel {

struct FramedProgramAudioReceiver::Connection {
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

std::shared_ptr<FramedProgramAudioReceiver> FramedProgramAudioReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, std::uint16_t port,
    ProgramAudioPacketValidator packetValidator) {
    return std::shared_ptr<FramedProgramAudioReceiver>(new FramedProgramAudioReceiver(
        context, std::move(queue), port, std::move(packetValidator)));
}

FramedProgramAudioReceiver::FramedProgramAudioReceiver(asio::io_context& context,
                                                       std::shared_ptr<TaskRunner> queue,
                                                       std::uint16_t port,
                                                       ProgramAudioPacketValidator packetValidator)
    : context_(context),
      queue_(std::move(queue)),
      port_(port),
      packetValidator_(std::move(packetValidator)) {}

void FramedProgramAudioReceiver::post(std::function<void(FramedProgramAudioReceiver&)> step) {
    queue_->post([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

std::error_code FramedProgramAudioReceiver::start() {
    std::error_code error;
    auto listener = std::make_unique<asio::ip::tcp::acceptor>(context_);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port_);
    listener->open(endpoint.protocol(), error);
    if (!error) listener->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) listener->bind(endpoint, error);
    if (!error) listener->listen(asio::socket_base::max_listen_connections, error);
    if (error) return error;
    const std::uint16_t bound = listener->local_endpoint(error).port();
    post([bound, listener = std::shared_ptr<asio::ip::tcp::acceptor>(std::move(listener))](
             FramedProgramAudioReceiver& self) mutable {
        self.window_ = {};
        self.listener_ = std::make_unique<asio::ip::tcp::acceptor>(std::move(*listener));
        ++self.listenerGeneration_;
        if (self.onReady) self.onReady(bound);
        self.accept();
    });
    return {};
}

void FramedProgramAudioReceiver::stop() {
    if (auto active = activeConnection_.take()) {
        post([active](FramedProgramAudioReceiver&) { active->close(); });
    }
    post([](FramedProgramAudioReceiver& self) {
        if (self.listener_) {
            std::error_code ignored;
            self.listener_->close(ignored);
            self.listener_.reset();
        }
        self.window_ = {};
        for (auto& [key, candidate] : self.candidates_) candidate->close();
        self.candidates_.clear();
    });
}

void FramedProgramAudioReceiver::accept() {
    if (!listener_) return;
    const std::uint64_t listener = listenerGeneration_;
    listener_->async_accept(
        [weak = weak_from_this(), listener](std::error_code error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self) return;
            auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
            self->post([error, shared, listener](FramedProgramAudioReceiver& receiver) {
                // A closed listener's last accept is no failure of the current one.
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

void FramedProgramAudioReceiver::admit(asio::ip::tcp::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    if (candidates_.size() >= maximumCandidateConnections) {
        connection->close();
        return;
    }
    candidates_[connection.get()] = connection;
    connection->deadline =
        queue_->postDelayed(candidateLifetime, [weak = weak_from_this(), key = connection.get()] {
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
void FramedProgramAudioReceiver::readRecord(const std::shared_ptr<Connection>& connection) {
    if (!connection->socket.is_open()) return;
    asio::async_read(connection->socket, asio::buffer(connection->length),
                     [weak = weak_from_this(), connection](std::error_code error, std::size_t) {
                         auto self = weak.lock();
                         if (!self) return;
                         self->post([connection, error](FramedProgramAudioReceiver& r) {
                             r.lengthRead(connection, error);
                         });
                     });
}

void FramedProgramAudioReceiver::lengthRead(const std::shared_ptr<Connection>& connection,
                                            std::error_code error) {
    if (error) {
        recordRead(connection, error);
        return;
    }
    const std::uint32_t length = loadBigEndian<std::uint32_t>(connection->length.data());
    if (length < minimumRecordLength || length > maximumRecordLength) {
        recordRead(connection, ProgramAudioTransportErrorCase::invalidRecordLength);
        return;
    }
    if (!connection->socket.is_open()) return;
    connection->record.resize(length);
    asio::async_read(connection->socket, asio::buffer(connection->record),
                     [weak = weak_from_this(), connection](std::error_code error, std::size_t) {
                         auto self = weak.lock();
                         if (!self) return;
                         self->post([connection, error](FramedProgramAudioReceiver& r) {
                             // The end of the stream inside a record is a cut stream.
                             r.recordRead(connection,
                                          error == asio::error::eof
                                              ? ProgramAudioTransportErrorCase::connectionClosed
                                              : error);
                         });
                     });
}

void FramedProgramAudioReceiver::recordRead(const std::shared_ptr<Connection>& connection,
                                            std::error_code error) {
    if (error == asio::error::eof) error = ProgramAudioTransportErrorCase::connectionClosed;
    if (candidates_.contains(connection.get())) {
        prove(connection, error);
        return;
    }
    if (!activeConnection_.holds(connection)) return;
    if (error) {
        if (auto cleared = activeConnection_.clear(connection)) cleared->close();
        if (onError) onError(error);
        return;
    }
    auto parsed = ProgramAudioPacket::parse(connection->record);
    auto* packet = std::get_if<ProgramAudioPacket>(&parsed);
    std::optional<Bytes> plaintext;
    if (packet && packetValidator_) plaintext = packetValidator_(*packet);
    if (plaintext) {
        const auto disposition = window_.insert(packet->header.sequence);
        if (disposition && onSequenceDisposition) onSequenceDisposition(*disposition);
        if ((!disposition || disposition == ProgramAudioSequenceDisposition::reordered) &&
            onPacket) {
            onPacket(*packet, *plaintext);
        }
    }
    readRecord(connection);
}

void FramedProgramAudioReceiver::removeCandidate(const std::shared_ptr<Connection>& connection) {
    connection->close();
    candidates_.erase(connection.get());
}

void FramedProgramAudioReceiver::prove(const std::shared_ptr<Connection>& connection,
                                       std::error_code error) {
    if (error) {
        removeCandidate(connection);
        return;
    }
    auto parsed = ProgramAudioPacket::parse(connection->record);
    auto* packet = std::get_if<ProgramAudioPacket>(&parsed);
    std::optional<Bytes> plaintext;
    if (packet && packetValidator_) plaintext = packetValidator_(*packet);
    if (!plaintext) {
        removeCandidate(connection);
        return;
    }
    const auto disposition = window_.insert(packet->header.sequence);
    if (disposition && onSequenceDisposition) onSequenceDisposition(*disposition);
    if (disposition == ProgramAudioSequenceDisposition::duplicate ||
        disposition == ProgramAudioSequenceDisposition::tooOld) {
        removeCandidate(connection);
        return;
    }
    connection->deadline.cancel();
    candidates_.erase(connection.get());
    if (auto previous = activeConnection_.replace(connection)) previous->close();
    if (onPacket) onPacket(*packet, *plaintext);
    readRecord(connection);
}

}  // namespace quorvel
