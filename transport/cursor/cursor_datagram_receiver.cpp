/*
 * Receives sealed cursor datagrams on one UDP socket and delivers those that open and are newer
 * than the last. receive() is called by the socket, turns away foreign hosts and posts a copy of
 * the bytes to the queue. There handle() opens the record, asks the sequence filter and, when both
 * agree, makes the source the active flow. Tasks hold weak pointers, so a queued one does nothing
 * once the receiver is gone.
 */
#include "transport/cursor/cursor_datagram_receiver.hpp"

#include <string>

#include "transport/paths/transport_parameters.hpp"
#include "transport/paths/udp_datagram_receiver.hpp"

namespace quorvel {

namespace {

// Room for any datagram of the channel; a cursor datagram is 44 bytes.
constexpr std::size_t kMaximumDatagramBytes = 2048;

class CursorTransportErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "CursorTransportError"; }
    std::string message(int value) const override {
        // Undoes the + 1 of make_error_code, which keeps the first case from being 0, the value
        // that means success: connectionClosed is 0, travels as 1 and is looked up as 0 again.
        return std::string(caseName(static_cast<CursorTransportErrorCase>(value - 1)));
    }
};

// A dual-stack socket reports IPv4 peers as mapped IPv6 addresses.
asio::ip::address unmapped(const asio::ip::address& address) {
    // An IPv4 address and its mapped IPv6 form compare as different, so both the expected host and
    // each source pass through here before they are compared.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

}  // namespace

const std::error_category& cursorTransportErrorCategory() {
    // Error categories are compared by address, so every error code must refer to this one object.
    static const CursorTransportErrorCategory category;
    return category;
}

std::shared_ptr<CursorDatagramReceiver> CursorDatagramReceiver::create(
    asio::io_context& context, std::shared_ptr<TaskRunner> queue, CursorPacketProtector protector,
    ConnectionPolicy policy, std::optional<std::string> expectedRemoteHost, std::string bindAddress,
    std::uint16_t port) {
    // The constructor is private, which rules out std::make_shared; shared ownership is required
    // because weak_from_this() is used from start() on.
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
    : queue_(std::move(queue)),
      protector_(std::move(protector)),
      socket_(UdpDatagramReceiver::create(context, std::move(bindAddress), port,
                                          TransportParameters::udp(policy),
                                          kMaximumDatagramBytes)) {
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

std::uint16_t CursorDatagramReceiver::port() const {
    return socket_->port();
}

std::error_code CursorDatagramReceiver::start() {
    // A failed open returns before anything is posted, so onReady stays silent. The reset is
    // queued ahead of receiving, to come before the first datagram's task.
    if (const auto error = socket_->open()) return error;
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->sequenceFilter_.reset();
        if (self->onReady) self->onReady(self->socket_->port());
    });
    socket_->startReceiving(weak_from_this(), &CursorDatagramReceiver::receive,
                            &CursorDatagramReceiver::socketFailed);
    return {};
}

void CursorDatagramReceiver::socketFailed(std::error_code error) {
    queue_->post([weak = weak_from_this(), error] {
        auto self = weak.lock();
        // The error is passed on only if take() yields a flow; a socket that fails before any
        // source was accepted does not reach onError.
        if (self && self->activeConnection_.take() && self->onError) self->onError(error);
    });
}

void CursorDatagramReceiver::stop() {
    socket_->stop();
    activeConnection_.take();
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->sequenceFilter_.reset();
    });
}

void CursorDatagramReceiver::receive(const asio::ip::udp::endpoint& reported, ByteView datagram) {
    if (datagram.empty()) return;
    const asio::ip::udp::endpoint source(unmapped(reported.address()), reported.port());
    // Another host's datagram is refused before it is copied.
    if (refusesEverySource_ || (expectedRemoteHost_ && source.address() != *expectedRemoteHost_)) {
        // Refusals have their own count and do not call onPacketDropped.
        ++refused_;
        return;
    }
    // The task owns a copy, because the view's bytes belong to the caller and the task runs later.
    queue_->post(
        [weak = weak_from_this(), source, datagram = Bytes(datagram.begin(), datagram.end())] {
            if (auto receiver = weak.lock()) receiver->handle(source, datagram);
        });
}

void CursorDatagramReceiver::drop() {
    ++dropped_;
    if (onPacketDropped) onPacketDropped();
}

void CursorDatagramReceiver::handle(const asio::ip::udp::endpoint& source, const Bytes& datagram) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    const auto active = activeConnection_.current();
    // Address and port must both match, so a peer that returns from another port is a new flow.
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
        // The first flow counts too: sources A, B, then A again make three takeovers.
        ++takeovers_;
    }
    ++delivered_;
    // The queue's clock is in nanoseconds and the callback wants seconds: 2,500,000,000 becomes
    // 2.5. It is read when the record is handled, not when it reached the socket.
    if (onPacket) onPacket(static_cast<double>(queue_->now()) / 1e9, *packet);
}

}  // namespace quorvel
