#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/input/cursor_packet_protector.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/bytes.hpp"
#include "core/video/active_video_connection_slot.hpp"
#include "transport/cursor/cursor_packet_receiving.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

class UdpDatagramReceiver;

// The UDP end of a cursor channel. Linux UDP has no per-flow connections:
// one socket takes every datagram and a flow is a source address and port.
// A source of another host than the expected one (when one is set) is
// refused outright. A new source is a candidate that its own first datagram
// decides at once: it must be 44 bytes, open with the protector and pass the
// sequence filter to become the active flow (the one before it is dropped);
// otherwise it is dropped and reported. On the active flow every datagram that
// opens and is newer is delivered, any other reported. So a forged, flipped,
// replayed or foreign datagram never moves the filter or takes the channel
// over. The socket runs on the I/O context; state and callbacks live on
// `queue` ("app.quorvel.cursor.receiver").
class CursorDatagramReceiver final : public CursorPacketReceiving,
                                     public std::enable_shared_from_this<CursorDatagramReceiver> {
public:
    // `bindAddress` "0.0.0.0" listens everywhere; port 0 is any free port.
    [[nodiscard]] static std::shared_ptr<CursorDatagramReceiver> create(
        asio::io_context& context, std::shared_ptr<TaskRunner> queue,
        CursorPacketProtector protector, ConnectionPolicy policy,
        std::optional<std::string> expectedRemoteHost, std::string bindAddress = "0.0.0.0",
        std::uint16_t port = 0);
    CursorDatagramReceiver(const CursorDatagramReceiver&) = delete;
    CursorDatagramReceiver& operator=(const CursorDatagramReceiver&) = delete;

    [[nodiscard]] std::error_code start() override;
    void stop() override;

    // Any thread.
    std::uint16_t port() const;
    std::uint64_t deliveredCount() const { return delivered_.load(); }
    std::uint64_t droppedCount() const { return dropped_.load(); }
    // Datagrams of another host, never looked at.
    std::uint64_t refusedCount() const { return refused_.load(); }
    std::uint64_t takeoverCount() const { return takeovers_.load(); }

private:
    struct Flow {
        asio::ip::udp::endpoint source;
    };

    CursorDatagramReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                           CursorPacketProtector protector, ConnectionPolicy policy,
                           std::optional<std::string> expectedRemoteHost, std::string bindAddress,
                           std::uint16_t port);

    // On the socket's strand.
    void receive(const asio::ip::udp::endpoint& source, ByteView datagram);
    void socketFailed(std::error_code error);
    void handle(const asio::ip::udp::endpoint& source, const Bytes& datagram);
    void drop();

    const std::shared_ptr<TaskRunner> queue_;
    const CursorPacketProtector protector_;
    std::optional<asio::ip::address> expectedRemoteHost_;
    bool refusesEverySource_ = false;
    const std::shared_ptr<UdpDatagramReceiver> socket_;

    // Queue-only.
    ActiveVideoConnectionSlot<Flow> activeConnection_;
    CursorSequenceFilter sequenceFilter_;

    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> takeovers_{0};
};

}  // namespace quorvel
