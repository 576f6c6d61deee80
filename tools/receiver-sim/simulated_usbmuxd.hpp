#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/support/bytes.hpp"
#include "hostkit/usb/property_list.hpp"

namespace quorvel {

// A stand-in for the USB multiplexing daemon on a Unix socket path of the
// caller's choosing, speaking the real wire format: the simulated receiver's
// cable, and the tests' daemon. Each accepted connection runs the current
// behavior on a thread of its own (or on the accepting thread, one at a
// time) with blocking I/O.

struct SimulatedUSBMuxRequest {
    std::uint32_t tag = 0;
    std::uint32_t version = 0;
    std::uint32_t messageType = 0;
    PlistValue body;
    // "MessageType" of the body, or empty.
    std::string name() const;
};

// A reply frame; the header fields can be overridden to make it wrong.
struct SimulatedUSBMuxReply {
    SimulatedUSBMuxReply() = default;
    explicit SimulatedUSBMuxReply(PlistValue replyBody) : body(std::move(replyBody)) {}

    PlistValue body;
    std::optional<std::uint32_t> totalLength;
    std::uint32_t version = 1;
    std::uint32_t messageType = 8;
    std::optional<std::uint32_t> tag;
    std::optional<std::string> rawBody;

    Bytes encode(std::uint32_t requestTag) const;
};

class SimulatedUSBMuxConnection {
public:
    SimulatedUSBMuxConnection(int fd, const std::atomic<bool>& stopping)
        : fd_(fd), stopping_(stopping) {}

    std::optional<SimulatedUSBMuxRequest> readRequest();
    bool write(const Bytes& bytes);
    // Writes the bytes in pieces, each sent separately so the client sees
    // them arrive split.
    bool writeInPieces(const Bytes& bytes, std::initializer_list<std::size_t> sizes);
    // Blocks until the daemon is stopped or the client closes its end.
    void stall();
    // Relays bytes between this connection and a TCP listener on loopback,
    // as a real tunnel to the device port would; false when that listener
    // refused the connection (nothing was relayed).
    bool spliceTo(std::uint16_t tcpPort);
    // Relays between this connection and a socket already connected, until
    // either side closes or the daemon stops; the caller closes the socket.
    void relayWith(int tcpSocket);
    void closeNow();
    int fd() const { return fd_; }

private:
    // Gives the client a chance to read one piece before the next is sent.
    void waitForDrain();

    int fd_;
    const std::atomic<bool>& stopping_;
};

class SimulatedUSBMuxd {
public:
    using Behavior = std::function<void(SimulatedUSBMuxConnection&)>;

    // `servesInline`: each connection is served on the accepting thread, one
    // at a time (no stalls then); a thread of its own per connection
    // otherwise. Throws std::runtime_error when the path cannot be listened on.
    explicit SimulatedUSBMuxd(std::string path, bool servesInline = false);
    ~SimulatedUSBMuxd();
    SimulatedUSBMuxd(const SimulatedUSBMuxd&) = delete;
    SimulatedUSBMuxd& operator=(const SimulatedUSBMuxd&) = delete;

    void setBehavior(Behavior behavior);

    const std::string& path() const { return path_; }
    std::size_t connectionCount() const { return connections_.load(); }
    // Connections whose behavior is still running.
    std::size_t openConnections() const { return connections_.load() - finished_.load(); }

    // Serves "ListDevices" with the given reply.
    static Behavior replying(SimulatedUSBMuxReply reply);
    // One attached device: it answers "ListDevices" with the device, and
    // "Connect" to `devicePort` by splicing the tunnel to the loopback TCP
    // port `listenerPort`, and to any other port by splicing it to the same
    // port on loopback, where the receiver's media channels listen (result 3,
    // as a device whose app does not listen, where nothing accepts).
    // `portMap`, when given, is asked first for any other device port: a
    // port it answers (not 0) is where that tunnel goes instead, as the
    // device's fixed cursor port goes to the listener the receiver opened.
    using PortMap = std::function<std::uint16_t(std::uint16_t devicePort)>;
    static Behavior attachedDevice(std::uint32_t deviceID, std::string serialNumber,
                                   std::uint16_t devicePort, std::uint16_t listenerPort,
                                   PortMap portMap = nullptr);

    static PlistValue deviceListBody(
        const std::vector<std::tuple<std::uint64_t, std::string, std::string>>& devices);
    static PlistValue resultBody(std::uint64_t number);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void acceptLoop();
    void reapFinishedWorkers();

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

}  // namespace quorvel
