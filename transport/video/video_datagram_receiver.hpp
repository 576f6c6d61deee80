#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/video/active_video_connection_slot.hpp"
#include "transport/paths/connection_policy.hpp"
#include "transport/video/video_packet_freshness_gate.hpp"
#include "transport/video/video_packet_receiving.hpp"

namespace quorvel {

// The UDP end of the video channel. Linux UDP has no per-flow connections, so
// one unconnected socket takes every datagram and flows are told apart by
// their source endpoint; a datagram from any source but the active one is a
// new candidate, decided by that very datagram: it must come from the
// expected host, parse, pass the validator and lie past the freshness gate,
// and then its source becomes the active flow. The socket has a large receive
// buffer and is drained with recvmmsg on a thread of its own
// ("app.quorvel.video.receiver"), on which every callback runs; drops the
// kernel reports (SO_RXQ_OVFL) are counted apart from the stream's loss.
class VideoDatagramReceiver final : public VideoPacketReceiving {
public:
    static constexpr int kRequestedReceiveBufferBytes = 8 * 1024 * 1024;

    // `bindAddress` is an IPv4 or IPv6 address, an IPv6 one with its scope
    // ("fe80::1%wlan0"); "0.0.0.0" and "::" listen everywhere, on IPv6 and
    // IPv4 alike (a host on Wi-Fi sends to the receiver's scoped link-local
    // address). `expectedRemoteHost`, when given, is the only host whose
    // flows are taken; an IPv4 host also matches its IPv4-mapped form.
    VideoDatagramReceiver(ConnectionPolicy policy, std::optional<std::string> expectedRemoteHost,
                          VideoPacketValidator packetValidator, std::string bindAddress = "0.0.0.0",
                          std::uint16_t port = 0);
    ~VideoDatagramReceiver() override;
    VideoDatagramReceiver(const VideoDatagramReceiver&) = delete;
    VideoDatagramReceiver& operator=(const VideoDatagramReceiver&) = delete;

    std::error_code start() override;
    void cancel() override;

    // Any thread.
    std::uint16_t port() const { return port_.load(); }
    std::uint64_t kernelDropCount() const { return kernelDrops_.load(); }
    std::uint64_t refusedDatagramCount() const { return refused_.load(); }
    std::uint64_t skippedDatagramCount() const { return skipped_.load(); }
    std::uint64_t takeoverCount() const { return takeovers_.load(); }
    int receiveBufferBytes() const { return receiveBufferBytes_.load(); }

private:
    // A datagram's source, IPv4 ones in their IPv4-mapped IPv6 form.
    struct Source {
        in6_addr address{};
        std::uint16_t port = 0;
        bool operator==(const Source& other) const;
    };
    struct Flow {
        Source source;
    };

    void run();
    void handle(const Source& source, ByteView datagram);

    const ConnectionPolicy policy_;
    std::optional<in6_addr> expectedRemoteHost_;
    bool expectedHostIsValid_ = true;
    const VideoPacketValidator packetValidator_;
    const std::string bindAddress_;
    const std::uint16_t requestedPort_;

    int socket_ = -1;
    int wake_ = -1;
    std::thread thread_;
    ActiveVideoConnectionSlot<Flow> connectionSlot_;
    VideoPacketFreshnessGate packetFreshness_;  // the receive thread's
    std::atomic<std::uint16_t> port_{0};
    std::atomic<std::uint64_t> kernelDrops_{0};
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> skipped_{0};
    std::atomic<std::uint64_t> takeovers_{0};
    std::atomic<int> receiveBufferBytes_{0};
};

}  // namespace quorvel
