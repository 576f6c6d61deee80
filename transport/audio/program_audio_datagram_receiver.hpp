#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/task_runner.hpp"
#include "core/support/bytes.hpp"
#include "core/video/active_video_connection_slot.hpp"
#include "transport/audio/program_audio_packet_receiving.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

class UdpDatagramReceiver;

// The UDP end of one receiver's program-audio channel. Linux UDP has no
// per-flow connections: one socket takes every datagram, and a "connection"
// is a source address. Only the expected host (the control peer) is heard.
// A new source is a candidate that its own datagram decides at once: it must
// parse and pass the validator (which opens it) before it becomes the active
// flow and before the sequence window moves, so a forged packet from another
// port or host takes nothing over. Datagrams above the largest packet are
// refused before they are copied. Redundant copies are duplicates and leave
// silently. The socket runs on the I/O context; state and callbacks live on
// `queue` ("app.quorvel.audio.receiver").
class ProgramAudioDatagramReceiver final
    : public ProgramAudioPacketReceiving,
      public std::enable_shared_from_this<ProgramAudioDatagramReceiver> {
public:
    // `bindAddress` "0.0.0.0" listens everywhere; port 0 is any free port.
    static std::shared_ptr<ProgramAudioDatagramReceiver> create(
        asio::io_context& context, std::shared_ptr<TaskRunner> queue, ConnectionPolicy policy,
        std::string expectedRemoteHost, ProgramAudioPacketValidator packetValidator,
        std::string bindAddress = "0.0.0.0", std::uint16_t port = 0);
    ProgramAudioDatagramReceiver(const ProgramAudioDatagramReceiver&) = delete;
    ProgramAudioDatagramReceiver& operator=(const ProgramAudioDatagramReceiver&) = delete;

    std::error_code start() override;
    void stop() override;

    // Any thread.
    std::uint16_t port() const;
    // Not heard: another host, not a packet, or refused by the validator.
    std::uint64_t refusedDatagramCount() const { return refused_.load(); }
    std::uint64_t takeoverCount() const { return takeovers_.load(); }
    // On the queue.
    const ProgramAudioSequenceWindow& sequenceWindow() const { return window_; }

private:
    struct Flow {
        asio::ip::udp::endpoint source;
    };

    ProgramAudioDatagramReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                                 ConnectionPolicy policy, std::string expectedRemoteHost,
                                 ProgramAudioPacketValidator packetValidator,
                                 std::string bindAddress, std::uint16_t port);

    // On the socket's strand.
    void receive(const asio::ip::udp::endpoint& source, ByteView datagram);
    void socketFailed(std::error_code error);
    void handle(const asio::ip::udp::endpoint& source, ProgramAudioPacket packet);

    const std::shared_ptr<TaskRunner> queue_;
    std::optional<asio::ip::address> expectedRemoteHost_;
    const ProgramAudioPacketValidator packetValidator_;
    const std::shared_ptr<UdpDatagramReceiver> socket_;

    // Queue-only.
    ActiveVideoConnectionSlot<Flow> activeConnection_;
    ProgramAudioSequenceWindow window_;

    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> takeovers_{0};
};

}  // namespace quorvel
