#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/support/bytes.hpp"

namespace quorvel::test {

// Forwards datagrams from the sender to the receiver; `rule` sees each one
// with its arrival index and returns what to forward in its place. A relay
// whose socket did not open says why in failure(), which a test asserts
// empty before it uses the port.
class LossyRelay {
public:
    using Rule = std::function<std::vector<Bytes>(std::size_t index, Bytes datagram)>;

    LossyRelay(std::uint16_t receiverPort, Rule rule) : rule_(std::move(rule)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            failure_ = std::string("the relay's socket: ") + std::strerror(errno);
            return;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        socklen_t length = sizeof local;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            failure_ = std::string("the relay's port: ") + std::strerror(errno);
            return;
        }
        port_ = ntohs(local.sin_port);
        to_.sin_family = AF_INET;
        to_.sin_port = htons(receiverPort);
        inet_pton(AF_INET, "127.0.0.1", &to_.sin_addr);
        thread_ = std::thread([this] { run(); });
    }
    ~LossyRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    // Empty once the relay forwards.
    const std::string& failure() const { return failure_; }
    std::uint16_t port() const { return port_; }
    std::size_t forwarded() const { return forwarded_.load(); }

private:
    void run() {
        Bytes buffer(65'536);
        std::size_t index = 0;
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0) continue;
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got < 0) continue;
            for (const Bytes& out : rule_(index++, Bytes(buffer.begin(), buffer.begin() + got))) {
                ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&to_),
                         sizeof to_);
                ++forwarded_;
            }
        }
    }

    Rule rule_;
    std::string failure_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in to_{};
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> forwarded_{0};
    std::thread thread_;
};

}  // namespace quorvel::test
