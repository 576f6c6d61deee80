#include "transport/cursor/cursor_datagram_receiver.hpp"

#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <string>

#include "transport/paths/transport_parameters.hpp"
#include "transport/paths/transport_socket_options.hpp"

namespace quorvel {

namespace {

class CursorTransportErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "CursorTransportError"; }
    std::string message(int value) const override {
        return std::string(caseName(static_cast<CursorTransportErrorCase>(value - 1)));
    }
};

// A dual-stack socket reports IPv4 peers as mapped IPv6 addresses.
asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

}  // namespace

const std::error_category& cursorTransportErrorCategory() {
    static const CursorTransportErrorCategory category;
    return category;
}

std::shared_ptr<CursorDatagramReceiver> CursorDatagramReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, CursorPacketProtector protector,
    ConnectionPolicy policy, std::optional<std::string> expectedRemoteHost, std::string bindAddress,
    std::uint16_t port) {
    return std::shared_ptr<CursorDatagramReceiver>(
        new CursorDatagramReceiver(context, std::move(queue), std::move(protector), policy,
                                   std::move(expectedRemoteHost), std::move(bindAddress), port));
}

CursorDatagramReceiver::CursorDatagramReceiver(asio::io_context& context,
                                               std::shared_ptr<TaskRunner> queue,
                                               CursorPacketProtector protector,
                                               ConnectionPolicy policy,
                                               std::optional<std::string> expectedRemoteHost,
                                               std::string bindAddress, std::uint16_t port)
    : strand_(asio::make_strand(context)),
      queue_(std::move(queue)),
      protector_(std::move(protector)),
      policy_(policy),
      bindAddress_(std::move(bindAddress)),
      requestedPort_(port),
      socket_(strand_) {
    if (expectedRemoteHost) {
        std::error_code error;
        auto address = asio::ip::make_address(*expectedRemoteHost, error);
        // A host that is no address matches no source.
        if (error) {
            refusesEverySource_ = true;
        } else {
            expectedRemoteHost_ = unmapped(address);
        }
    }
}

std::error_code CursorDatagramReceiver::start() {
    if (socket_.is_open()) return std::make_error_code(std::errc::already_connected);
    std::error_code error;
    const auto address = asio::ip::make_address(bindAddress_, error);
    if (!error) {
        const asio::ip::udp::endpoint local(address, requestedPort_);
        socket_.open(local.protocol(), error);
        if (!error) {
            error =
                applySocketParameters(TransportParameters::udp(policy_), socket_.native_handle(),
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
        self->sequenceFilter_.reset();
        if (self->onReady) self->onReady(self->port_.load());
    });
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->receive();
    });
    return {};
}

void CursorDatagramReceiver::stop() {
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            std::error_code ignored;
            self->socket_.close(ignored);
        }
    });
    activeConnection_.take();
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->sequenceFilter_.reset();
    });
}

void CursorDatagramReceiver::receive() {
    if (!socket_.is_open()) return;
    socket_.async_receive_from(
        asio::buffer(buffer_), source_,
        [weak = weak_from_this()](std::error_code error, std::size_t size) {
            auto self = weak.lock();
            if (!self) return;
            if (error == asio::error::operation_aborted || !self->socket_.is_open()) return;
            if (error) {
                self->queue_->post([weak, error] {
                    auto receiver = weak.lock();
                    if (receiver && receiver->activeConnection_.take() && receiver->onError) {
                        receiver->onError(error);
                    }
                });
            } else if (size > 0) {
                const asio::ip::udp::endpoint source(unmapped(self->source_.address()),
                                                     self->source_.port());
                // Another host's datagram is refused before it is copied.
                if (self->refusesEverySource_ ||
                    (self->expectedRemoteHost_ && source.address() != *self->expectedRemoteHost_)) {
                    ++self->refused_;
                } else {
                    self->queue_->post(
                        [weak, source,
                         datagram = Bytes(self->buffer_.begin(), self->buffer_.begin() + size)] {
                            if (auto receiver = weak.lock()) receiver->handle(source, datagram);
                        });
                }
            }
            self->receive();
        });
}

void CursorDatagramReceiver::drop() {
    ++dropped_;
    if (onPacketDropped) onPacketDropped();
}

void CursorDatagramReceiver::handle(const asio::ip::udp::endpoint& source, const Bytes& datagram) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    const auto active = activeConnection_.current();
    const bool fromActive = active && active->source == source;
    const CursorPacketResult opened = protector_.open(datagram);
    const auto* packet = std::get_if<CursorPacket>(&opened);
    // The filter is asked only for a record that opened.
    if (!packet || !sequenceFilter_.accept(packet->sequence)) {
        drop();
        return;
    }
    if (!fromActive) {
        activeConnection_.replace(std::make_shared<Flow>(Flow{source}));
        ++takeovers_;
    }
    ++delivered_;
    if (onPacket) onPacket(static_cast<double>(queue_->now()) / 1e9, *packet);
}

}  // namespace quorvel
