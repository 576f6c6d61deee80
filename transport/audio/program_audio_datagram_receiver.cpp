#include "transport/audio/program_audio_datagram_receiver.hpp"

#include <asio/ip/address.hpp>
#include <asio/post.hpp>

#include "transport/paths/transport_parameters.hpp"
#include "transport/paths/transport_socket_options.hpp"

namespace quorvel {

std::shared_ptr<ProgramAudioDatagramReceiver> ProgramAudioDatagramReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, ConnectionPolicy policy,
    std::string expectedRemoteHost, ProgramAudioPacketValidator packetValidator,
    std::string bindAddress, std::uint16_t port) {
    return std::shared_ptr<ProgramAudioDatagramReceiver>(new ProgramAudioDatagramReceiver(
        context, std::move(queue), policy, std::move(expectedRemoteHost),
        std::move(packetValidator), std::move(bindAddress), port));
}

ProgramAudioDatagramReceiver::ProgramAudioDatagramReceiver(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, ConnectionPolicy policy,
    std::string expectedRemoteHost, ProgramAudioPacketValidator packetValidator,
    std::string bindAddress, std::uint16_t port)
    : strand_(asio::make_strand(context)),
      queue_(std::move(queue)),
      policy_(policy),
      packetValidator_(std::move(packetValidator)),
      bindAddress_(std::move(bindAddress)),
      requestedPort_(port),
      socket_(strand_) {
    std::error_code error;
    auto address = asio::ip::make_address(expectedRemoteHost, error);
    // A host that is no address matches no source: every flow is refused.
    if (!error) expectedRemoteHost_ = address;
}

std::error_code ProgramAudioDatagramReceiver::start() {
    // No receive is outstanding before start, so the socket is opened here.
    if (socket_.is_open()) return std::make_error_code(std::errc::already_connected);
    std::error_code error;
    const auto address = asio::ip::make_address(bindAddress_, error);
    if (!error) {
        const asio::ip::udp::endpoint local(address, requestedPort_);
        socket_.open(local.protocol(), error);
        if (!error) {
            auto parameters = TransportParameters::interactiveVoiceUDP(policy_);
            error = applySocketParameters(parameters, socket_.native_handle(),
                                          address.is_v4() ? AF_INET : AF_INET6);
        }
        if (!error) socket_.bind(local, error);
        if (!error) port_ = socket_.local_endpoint(error).port();
    }
    if (error) {
        std::error_code ignored;
        socket_.close(ignored);
        return error;
    }
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->window_ = {};
        if (self->onReady) self->onReady(self->port_.load());
    });
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->receive();
    });
    return {};
}

void ProgramAudioDatagramReceiver::stop() {
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            std::error_code ignored;
            self->socket_.close(ignored);
        }
    });
    activeConnection_.take();
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->window_ = {};
    });
}

void ProgramAudioDatagramReceiver::receive() {
    if (!socket_.is_open()) return;
    socket_.async_receive_from(
        asio::buffer(buffer_), source_,
        [weak = weak_from_this()](std::error_code error, std::size_t size) {
            auto self = weak.lock();
            if (!self) return;
            if (error == asio::error::operation_aborted || !self->socket_.is_open()) return;
            if (error) {
                // The socket itself failed: the active flow ends; new flows may still prove
                // themselves.
                self->queue_->post([weak, error] {
                    auto receiver = weak.lock();
                    if (receiver && receiver->activeConnection_.take() && receiver->onError) {
                        receiver->onError(error);
                    }
                });
                self->receive();
                return;
            }
            // Parsed here, so an oversized or malformed datagram is never copied.
            auto parsed = ProgramAudioPacket::parse(ByteView(self->buffer_.data(), size));
            if (auto* packet = std::get_if<ProgramAudioPacket>(&parsed)) {
                self->queue_->post(
                    [weak, source = self->source_, packet = std::move(*packet)]() mutable {
                        if (auto receiver = weak.lock())
                            receiver->handle(source, std::move(packet));
                    });
            } else {
                ++self->refused_;
            }
            self->receive();
        });
}

void ProgramAudioDatagramReceiver::handle(const asio::ip::udp::endpoint& source,
                                          ProgramAudioPacket packet) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    auto active = activeConnection_.current();
    const bool fromActive = active && active->source == source;
    if (!fromActive && (!expectedRemoteHost_ || source.address() != *expectedRemoteHost_)) {
        ++refused_;
        return;
    }
    std::optional<Bytes> plaintext = packetValidator_ ? packetValidator_(packet) : std::nullopt;
    if (!plaintext) {
        ++refused_;
        return;
    }
    const auto disposition = window_.insert(packet.header.sequence);
    if (!fromActive) {
        // A candidate: its datagram alone decides it.
        if (disposition == ProgramAudioSequenceDisposition::duplicate) return;
        if (disposition == ProgramAudioSequenceDisposition::tooOld) {
            if (onSequenceDisposition) onSequenceDisposition(*disposition);
            return;
        }
        activeConnection_.replace(std::make_shared<Flow>(Flow{source}));
        ++takeovers_;
    } else if (disposition == ProgramAudioSequenceDisposition::duplicate) {
        return;
    } else if (disposition == ProgramAudioSequenceDisposition::tooOld) {
        if (onSequenceDisposition) onSequenceDisposition(*disposition);
        return;
    }
    if (disposition == ProgramAudioSequenceDisposition::reordered && onSequenceDisposition) {
        onSequenceDisposition(*disposition);
    }
    if (onPacket) onPacket(packet, *plaintext);
}

}  // namespace quorvel
