#pragma once

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace quorvel {

// The simulated receiver's cursor channel: one UDP socket on a free port that
// reads every datagram the host's cursor sender sends and counts it. Only the
// control peer's host counts as the sender; datagrams from anywhere else are
// counted apart and otherwise ignored. start() and stop() may be called from
// any thread; reads complete on the I/O context's threads.
class SimulatedCursorChannel : public std::enable_shared_from_this<SimulatedCursorChannel> {
public:
    static std::shared_ptr<SimulatedCursorChannel> create(
        asio::io_context& context, std::string bindAddress,
        std::optional<std::string> expectedRemoteHost);
    ~SimulatedCursorChannel();
    SimulatedCursorChannel(const SimulatedCursorChannel&) = delete;
    SimulatedCursorChannel& operator=(const SimulatedCursorChannel&) = delete;

    // Binds and starts reading; fails with the socket's error.
    std::error_code start();
    void stop();

    std::uint16_t port() const { return port_.load(); }
    std::uint64_t datagramCount() const { return datagrams_.load(); }
    std::uint64_t byteCount() const { return bytes_.load(); }
    std::uint64_t foreignDatagramCount() const { return foreign_.load(); }

private:
    SimulatedCursorChannel(asio::io_context& context, std::string bindAddress,
                           std::optional<std::string> expectedRemoteHost);
    void readNext();

    asio::ip::udp::socket socket_;
    const std::string bindAddress_;
    std::optional<asio::ip::address> expectedRemoteHost_;
    std::array<std::uint8_t, 2048> buffer_{};
    asio::ip::udp::endpoint sender_;
    std::atomic<std::uint16_t> port_{0};
    std::atomic<std::uint64_t> datagrams_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> foreign_{0};
};

}  // namespace quorvel
