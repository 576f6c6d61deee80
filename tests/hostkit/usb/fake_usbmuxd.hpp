/*
 * Supplies the usbmux tests with aliases, little-endian helpers and an echo server for a single
 * connection. The server listens and starts its thread while it is constructed, so its port can be
 * used at once. The thread sends back what it receives through writeAll until the peer closes.
 */
#pragma once

// The tests' USB multiplexing daemon is the simulated receiver's cable; these
// are its names in the tests, and a TCP echo server standing in for a device
// port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "hostkit/usb/property_list.hpp"
#include "hostkit/usb/usbmux_wire.hpp"
#include "tools/receiver-sim/simulated_usbmuxd.hpp"

namespace quorvel::testing {

using FakeUSBMuxd = SimulatedUSBMuxd;
using FakeConnection = SimulatedUSBMuxConnection;
using FakeRequest = SimulatedUSBMuxRequest;
using FakeReply = SimulatedUSBMuxReply;

// Bytes 78 56 34 12 give 0x12345678. Each byte is widened before the shift, since shifting a
// promoted int by 24 could reach its sign bit.
inline std::uint32_t readLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void putLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE.
inline bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A TCP echo server on 127.0.0.1, standing in for a device port.
class LoopbackEchoServer {
public:
    LoopbackEchoServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        // The port was left 0 for bind, so the system chose a free one, which getsockname
        // reported.
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::uint8_t buffer[4096];
            for (;;) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0 || !writeAll(fd, buffer, static_cast<std::size_t>(got))) break;
            }
            ::close(fd);
        });
    }
    // The shutdown wakes a thread still waiting in accept. A thread already echoing ends when its
    // peer closes, so close the connection first or join waits.
    ~LoopbackEchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace quorvel::testing
