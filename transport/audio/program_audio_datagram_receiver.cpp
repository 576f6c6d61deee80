/*
 * Turns datagrams from one UDP socket into opened audio packets in two stages. receive() parses on
 * the socket's side and posts well-formed packets to the queue, where handle() checks the source,
 * runs the validator, moves the sequence window and only then calls onPacket. The callbacks are
 * read on the queue without a lock, so they belong in place before start().
 */
#include "transport/audio/program_audio_datagram_receiver.hpp"

#include "transport/paths/transport_parameters.hpp"
#include "transport/paths/udp_datagram_receiver.hpp"

namespace quorvel {

namespace {

// Room for any UDP payload, so a datagram above the largest packet arrives
// whole and the parse refuses it.
constexpr std::size_t kMaximumDatagramBytes = 65'536;

}  // namespace

// The object has to live in a shared_ptr: the posted steps lock weak_from_this(), which would be
// empty for any other instance, and they would silently do nothing.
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
    : queue_(std::move(queue)),
      packetValidator_(std::move(packetValidator)),
      socket_(UdpDatagramReceiver::create(context, std::move(bindAddress), port,
                                          TransportParameters::interactiveVoiceUDP(policy),
                                          kMaximumDatagramBytes)) {
    std::error_code error;
    // No name lookup happens here. A host such as "localhost" fails to parse and leaves
    // expectedRemoteHost_ empty.
    auto address = asio::ip::make_address(expectedRemoteHost, error);
    // A host that is no address matches no source: every flow is refused.
    if (!error) expectedRemoteHost_ = address;
}

std::uint16_t ProgramAudioDatagramReceiver::port() const {
    return socket_->port();
}

std::error_code ProgramAudioDatagramReceiver::start() {
    if (const auto error = socket_->open()) return error;
    // Posted before the socket starts receiving, so in queue order the window reset and onReady
    // come ahead of the first packet's handle().
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->window_ = {};
        if (self->onReady) self->onReady(self->socket_->port());
    });
    socket_->startReceiving(weak_from_this(), &ProgramAudioDatagramReceiver::receive,
                            &ProgramAudioDatagramReceiver::socketFailed);
    return {};
}

// The socket itself failed: the active flow ends; new flows may still prove
// themselves.
void ProgramAudioDatagramReceiver::socketFailed(std::error_code error) {
    // A failure with no active flow is passed over without calling onError.
    queue_->post([weak = weak_from_this(), error] {
        auto self = weak.lock();
        if (self && self->activeConnection_.take() && self->onError) self->onError(error);
    });
}

void ProgramAudioDatagramReceiver::stop() {
    socket_->stop();
    activeConnection_.take();
    // The window is touched only on the queue, so its reset is posted and may take effect after
    // stop() has returned.
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->window_ = {};
    });
}

void ProgramAudioDatagramReceiver::receive(const asio::ip::udp::endpoint& source,
                                           ByteView datagram) {
    // Parsed here, so an oversized or malformed datagram is never copied.
    auto parsed = ProgramAudioPacket::parse(datagram);
    if (auto* packet = std::get_if<ProgramAudioPacket>(&parsed)) {
        // The task runs after this call has ended, so it owns the packet and a copy of the source
        // address.
        queue_->post([weak = weak_from_this(), source, packet = std::move(*packet)]() mutable {
            if (auto receiver = weak.lock()) receiver->handle(source, std::move(packet));
        });
    } else {
        ++refused_;
    }
}

void ProgramAudioDatagramReceiver::handle(const asio::ip::udp::endpoint& source,
                                          ProgramAudioPacket packet) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    auto active = activeConnection_.current();
    // Endpoints compare by address and port. If the active flow uses port 5000, a datagram from
    // port 5001 on the same host is a candidate, not part of the flow.
    const bool fromActive = active && active->source == source;
    if (!fromActive && (!expectedRemoteHost_ || source.address() != *expectedRemoteHost_)) {
        ++refused_;
        return;
    }
    // Without a validator every packet is refused. A refused packet returns before the window sees
    // its sequence number, so it cannot make a genuine one look like a duplicate.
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
        // The window is kept across a takeover, so a new source must carry the numbering on; one
        // that starts over is judged against the old flow's numbers. The first flow counts as a
        // takeover too.
        activeConnection_.replace(std::make_shared<Flow>(Flow{source}));
        ++takeovers_;
    } else if (disposition == ProgramAudioSequenceDisposition::duplicate) {
        return;
    } else if (disposition == ProgramAudioSequenceDisposition::tooOld) {
        if (onSequenceDisposition) onSequenceDisposition(*disposition);
        return;
    }
    // A reordered packet is reported and still delivered, so onPacket must cope with sequence
    // numbers that step back.
    if (disposition == ProgramAudioSequenceDisposition::reordered && onSequenceDisposition) {
        onSequenceDisposition(*disposition);
    }
    if (onPacket) onPacket(packet, *plaintext);
}

}  // namespace quorvel
