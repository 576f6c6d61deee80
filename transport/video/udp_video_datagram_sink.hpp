#pragma once

#include <asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "transport/paths/transport_parameters.hpp"
#include "transport/video/video_datagram_sink.hpp"

namespace quorvel {

// The datagram sender's socket: UDP, connected to the receiver's host and
// video port, non-blocking, with the channel's transport parameters and a
// raised send buffer (an unpaced key frame of a few hundred packets would
// overflow the default one). A batch is one sendmmsg call with each datagram
// as three iovecs. Calls come from the sender's queue; cancel() from any
// thread, so the socket is used under a lock.
class UdpVideoDatagramSink final : public VideoDatagramSink,
                                   public std::enable_shared_from_this<UdpVideoDatagramSink> {
public:
    static constexpr int kRequestedSendBufferBytes = 4 * 1024 * 1024;

    static std::shared_ptr<UdpVideoDatagramSink> create(asio::io_context& context, std::string host,
                                                        std::uint16_t port,
                                                        TransportParameters parameters);

    void start() override;
    VideoDatagramBatchOutcome sendBatch(std::span<const VideoDatagramParts> batch) override;
    void waitWritable(std::function<void(std::error_code)> ready) override;
    void cancel() override;

    // The kernel's send buffer after start (0 before), for diagnostics.
    int sendBufferBytes() const;

private:
    UdpVideoDatagramSink(asio::io_context& context, std::string host, std::uint16_t port,
                         TransportParameters parameters);

    mutable std::mutex lock_;
    asio::ip::udp::socket socket_;
    const std::string host_;
    const std::uint16_t port_;
    const TransportParameters parameters_;
    std::error_code startError_;
    bool cancelled_ = false;
    int sendBufferBytes_ = 0;
};

}  // namespace quorvel
