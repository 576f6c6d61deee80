#pragma once

// A stand-in for the USB multiplexing daemon on a Unix socket path of the
// test's choosing, speaking the real wire format. Each accepted connection
// runs the current behavior on a thread of its own with blocking I/O.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "hostkit/usb/property_list.hpp"
#include "hostkit/usb/usbmux_wire.hpp"

namespace quorvel::testing {

inline bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

inline bool readAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

inline std::uint32_t readLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void putLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct FakeRequest {
    std::uint32_t tag = 0;
    std::uint32_t version = 0;
    std::uint32_t messageType = 0;
    PlistValue body;
    std::string name() const {
        const PlistValue* type = body.find("MessageType");
        return type && type->string() ? *type->string() : std::string();
    }
};

// A reply frame; the header fields can be overridden to make it wrong.
struct FakeReply {
    FakeReply() = default;
    explicit FakeReply(PlistValue replyBody) : body(std::move(replyBody)) {}

    PlistValue body;
    std::optional<std::uint32_t> totalLength;
    std::uint32_t version = 1;
    std::uint32_t messageType = 8;
    std::optional<std::uint32_t> tag;
    std::optional<std::string> rawBody;

    Bytes encode(std::uint32_t requestTag) const {
        const std::string text = rawBody ? *rawBody : serializePropertyList(body).value_or("");
        Bytes frame(16 + text.size());
        putLE32(frame.data(), totalLength.value_or(static_cast<std::uint32_t>(text.size() + 16)));
        putLE32(frame.data() + 4, version);
        putLE32(frame.data() + 8, messageType);
        putLE32(frame.data() + 12, tag.value_or(requestTag));
        std::copy(text.begin(), text.end(), frame.begin() + 16);
        return frame;
    }
};

class FakeConnection {
public:
    FakeConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    std::optional<FakeRequest> readRequest() {
        std::uint8_t header[16];
        if (!readAll(fd_, header, sizeof header)) return std::nullopt;
        FakeRequest request;
        const std::uint32_t total = readLE32(header);
        request.version = readLE32(header + 4);
        request.messageType = readLE32(header + 8);
        request.tag = readLE32(header + 12);
        if (total < 16 || total > 4 * 1024 * 1024) return std::nullopt;
        Bytes body(total - 16);
        if (!readAll(fd_, body.data(), body.size())) return std::nullopt;
        auto parsed = parsePropertyList(body);
        if (!std::holds_alternative<PlistValue>(parsed)) return std::nullopt;
        request.body = std::get<PlistValue>(parsed);
        return request;
    }

    bool write(const Bytes& bytes) { return writeAll(fd_, bytes.data(), bytes.size()); }

    // Writes the bytes in pieces, each sent separately so the client sees
    // them arrive split.
    bool writeInPieces(const Bytes& bytes, std::initializer_list<std::size_t> sizes) {
        std::size_t offset = 0;
        for (std::size_t size : sizes) {
            size = std::min(size, bytes.size() - offset);
            if (!writeAll(fd_, bytes.data() + offset, size)) return false;
            offset += size;
            waitForDrain();
        }
        return writeAll(fd_, bytes.data() + offset, bytes.size() - offset);
    }

    // Blocks until the fake is stopped or the client closes its end.
    void stall() {
        while (!stopping_.load()) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 20) > 0) {
                std::uint8_t byte;
                if (::recv(fd_, &byte, 1, 0) <= 0) return;
            }
        }
    }

    // Relays bytes between this connection and a TCP listener on loopback,
    // as a real tunnel to the device port would.
    void spliceTo(std::uint16_t tcpPort) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(tcpPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(tcp);
            return;
        }
        std::uint8_t buffer[4096];
        while (!stopping_.load()) {
            pollfd entries[2] = {{fd_, POLLIN, 0}, {tcp, POLLIN, 0}};
            if (::poll(entries, 2, 20) <= 0) continue;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const int from = i == 0 ? fd_ : tcp;
                const int to = i == 0 ? tcp : fd_;
                const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
                closed = got <= 0 || !writeAll(to, buffer, static_cast<std::size_t>(got));
            }
            if (closed) break;
        }
        ::close(tcp);
    }

    void closeNow() { ::shutdown(fd_, SHUT_RDWR); }
    int fd() const { return fd_; }

private:
    // Gives the client a chance to read one piece before the next is sent.
    void waitForDrain() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < giveUp && !stopping_.load()) {
            int pending = 0;
            if (::ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending == 0) return;
            std::this_thread::yield();
        }
    }

    int fd_;
    const std::atomic<bool>& stopping_;
};

class FakeUSBMuxd {
public:
    using Behavior = std::function<void(FakeConnection&)>;

    // `servesInline`: each connection is served on the accepting thread, one
    // at a time (no stalls then); a thread of its own per connection otherwise.
    explicit FakeUSBMuxd(std::string path, bool servesInline = false)
        : path_(std::move(path)), servesInline_(servesInline) {
        ::unlink(path_.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0) {
            throw std::runtime_error("fake usbmuxd cannot listen on " + path_);
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~FakeUSBMuxd() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& worker : workers_) worker.thread.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }

    void setBehavior(Behavior behavior) {
        std::lock_guard lock(mutex_);
        behavior_ = std::move(behavior);
    }

    const std::string& path() const { return path_; }
    std::size_t connectionCount() const { return connections_.load(); }
    // Connections whose behavior is still running.
    std::size_t openConnections() const { return connections_.load() - finished_.load(); }

    // Serves "ListDevices" with the given reply.
    static Behavior replying(FakeReply reply) {
        return [reply](FakeConnection& connection) {
            if (auto request = connection.readRequest())
                connection.write(reply.encode(request->tag));
        };
    }

    static PlistValue deviceListBody(
        const std::vector<std::tuple<std::uint64_t, std::string, std::string>>& devices) {
        PlistValue::Array list;
        for (const auto& [id, serial, type] : devices) {
            list.push_back(PlistValue{PlistValue::Dictionary{
                {"DeviceID", PlistValue{PlistValue::Integer{id}}},
                {"MessageType", PlistValue{std::string("Attached")}},
                {"Properties", PlistValue{PlistValue::Dictionary{
                                   {"ConnectionType", PlistValue{type}},
                                   {"DeviceID", PlistValue{PlistValue::Integer{id}}},
                                   {"SerialNumber", PlistValue{serial}},
                               }}},
            }});
        }
        return PlistValue{PlistValue::Dictionary{{"DeviceList", PlistValue{std::move(list)}}}};
    }

    static PlistValue resultBody(std::uint64_t number) {
        return PlistValue{PlistValue::Dictionary{
            {"MessageType", PlistValue{std::string("Result")}},
            {"Number", PlistValue{PlistValue::Integer{number}}},
        }};
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void acceptLoop() {
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            connections_++;
            if (servesInline_) {
                Behavior behavior;
                {
                    std::lock_guard lock(mutex_);
                    behavior = behavior_;
                }
                FakeConnection connection(fd, stopping_);
                if (behavior) behavior(connection);
                ::close(fd);
                finished_++;
                continue;
            }
            std::lock_guard lock(mutex_);
            reapFinishedWorkers();
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers_.push_back(Worker{std::thread([this, fd, behavior = behavior_, done] {
                                          FakeConnection connection(fd, stopping_);
                                          if (behavior) behavior(connection);
                                          ::close(fd);
                                          finished_++;
                                          *done = true;
                                      }),
                                      done});
        }
    }

    void reapFinishedWorkers() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::string path_;
    bool servesInline_ = false;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> finished_{0};
    std::mutex mutex_;
    Behavior behavior_;
    std::list<Worker> workers_;
    std::thread acceptor_;
};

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
