#pragma once

#include <asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "transport/audio/program_audio_datagram_sink.hpp"
#include "transport/paths/transport_parameters.hpp"

namespace quorvel {

// The program-audio datagram sender's socket: UDP connected to the
// receiver's host and announced port, non-blocking, shaped by the channel's
// transport parameters (the interactive-voice class). Each datagram is one
// sendmsg of three iovecs. Calls come from the sender's queue; cancel() from
// any thread, so the socket is used under a lock.
class UdpProgramAudioDatagramSink final : public ProgramAudioDatagramSink {
public:
    UdpProgramAudioDatagramSink(asio::io_context& context, std::string host, std::uint16_t port,
                                TransportParameters parameters);

    void start() override;
    std::error_code send(ByteView header, ByteView payload, ByteView tag) override;
    void cancel() override;

    // The local port after start (0 before), for tests and diagnostics.
    std::uint16_t localPort() const;

private:
    mutable std::mutex lock_;
    asio::ip::udp::socket socket_;
    const std::string host_;
    const std::uint16_t port_;
    const TransportParameters parameters_;
    std::error_code startError_;
    bool cancelled_ = false;
};

}  // namespace quorvel
