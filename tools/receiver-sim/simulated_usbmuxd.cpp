/*
 * Serves a Unix socket with a scripted behavior for each client. An accepting thread hands every
 * connection the behavior current at that moment and runs it either inline or on a worker thread.
 * Requests and replies are frames of a 16-byte little-endian header followed by a property list,
 * and a reply normally echoes its request's tag. After a successful Connect the same socket stops
 * carrying frames and becomes a raw tunnel to a loopback TCP port. The stopping flag is shared
 * with every connection, so the polling loops can end when the daemon is destroyed.
 */
#include "tools/receiver-sim/simulated_usbmuxd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace quorvel {
namespace {

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a client that has gone
// away into a false result instead of a SIGPIPE that would end the process. A size of zero
// succeeds without a call.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Succeeds only with the full count: a peer that closes halfway through gives false, and the bytes
// already read are lost to the caller.
bool readAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Each byte is widened before the shift, so a high top byte cannot overflow a signed int. The
// bytes 10 01 00 00 (hex) give 0x110, or 272.
std::uint32_t readLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void putLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connectLoopback(std::uint16_t tcpPort) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (tcp < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(tcpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(tcp);
        return -1;
    }
    return tcp;
}

void relay(int fd, int tcp, const std::atomic<bool>& stopping) {
    std::uint8_t buffer[4096];
    while (!stopping.load()) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {tcp, POLLIN, 0}};
        // The 20 ms limit lets the loop look at the stopping flag even when both sides are silent.
        if (::poll(entries, 2, 20) <= 0) continue;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
            // Hang-ups and errors are read too: recv then returns the remaining bytes or reports
            // the end, which is how a close is noticed.
            if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const int from = i == 0 ? fd : tcp;
            const int to = i == 0 ? tcp : fd;
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            // The test on got comes first, so a negative result is never converted to a size. An
            // end on either side stops both directions; there is no half-closed state.
            closed = got <= 0 || !writeAll(to, buffer, static_cast<std::size_t>(got));
        }
        if (closed) break;
    }
}

}  // namespace

// A missing or non-string type gives an empty name, which attachedDevice answers like any
// unsupported message.
std::string SimulatedUSBMuxRequest::name() const {
    const PlistValue* type = body.find("MessageType");
    return type && type->string() ? *type->string() : std::string();
}

// A raw body takes precedence over the property list, and a list that cannot be serialized leaves
// a bare header. The length counts the header, so 300 bytes of text are announced as 316.
// Overriding totalLength changes only that field, not the number of bytes produced.
Bytes SimulatedUSBMuxReply::encode(std::uint32_t requestTag) const {
    const std::string text = rawBody ? *rawBody : serializePropertyList(body).value_or("");
    Bytes frame(16 + text.size());
    putLE32(frame.data(), totalLength.value_or(static_cast<std::uint32_t>(text.size() + 16)));
    putLE32(frame.data() + 4, version);
    putLE32(frame.data() + 8, messageType);
    putLE32(frame.data() + 12, tag.value_or(requestTag));
    std::copy(text.begin(), text.end(), frame.begin() + 16);
    return frame;
}

// Nothing is returned when the client closes early, the length is out of range or the body is not
// a property list. The caller cannot tell these apart.
std::optional<SimulatedUSBMuxRequest> SimulatedUSBMuxConnection::readRequest() {
    std::uint8_t header[16];
    if (!readAll(fd_, header, sizeof header)) return std::nullopt;
    SimulatedUSBMuxRequest request;
    const std::uint32_t total = readLE32(header);
    request.version = readLE32(header + 4);
    request.messageType = readLE32(header + 8);
    request.tag = readLE32(header + 12);
    // Checked before the subtraction below, which would wrap around for a total under 16. The
    // upper limit of 4 MiB bounds the allocation a client can ask for.
    if (total < 16 || total > 4 * 1024 * 1024) return std::nullopt;
    Bytes body(total - 16);
    if (!readAll(fd_, body.data(), body.size())) return std::nullopt;
    auto parsed = parsePropertyList(body);
    if (!std::holds_alternative<PlistValue>(parsed)) return std::nullopt;
    request.body = std::get<PlistValue>(parsed);
    return request;
}

bool SimulatedUSBMuxConnection::write(const Bytes& bytes) {
    return writeAll(fd_, bytes.data(), bytes.size());
}

// Whatever the sizes leave over goes out as one last piece: 10 bytes with sizes 4 and 3 are sent
// as 4, 3 and 3.
bool SimulatedUSBMuxConnection::writeInPieces(const Bytes& bytes,
                                              std::initializer_list<std::size_t> sizes) {
    std::size_t offset = 0;
    for (std::size_t size : sizes) {
        // Clamped to what is left, so sizes that add up to more than the data are harmless: 10
        // bytes with 4 and 20 are sent as 4 and 6.
        size = std::min(size, bytes.size() - offset);
        if (!writeAll(fd_, bytes.data() + offset, size)) return false;
        offset += size;
        waitForDrain();
    }
    return writeAll(fd_, bytes.data() + offset, bytes.size() - offset);
}

// Incoming bytes are read and thrown away, because the client's close only shows up once
// everything before it has been read.
void SimulatedUSBMuxConnection::stall() {
    while (!stopping_.load()) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 20) > 0) {
            std::uint8_t byte;
            if (::recv(fd_, &byte, 1, 0) <= 0) return;
        }
    }
}

// Blocks for the life of the tunnel, so true means that the relay has already ended.
bool SimulatedUSBMuxConnection::spliceTo(std::uint16_t tcpPort) {
    const int tcp = connectLoopback(tcpPort);
    if (tcp < 0) return false;
    relayWith(tcp);
    ::close(tcp);
    return true;
}

void SimulatedUSBMuxConnection::relayWith(int tcpSocket) {
    relay(fd_, tcpSocket, stopping_);
}

// Shuts the socket down without closing the descriptor. The accepting or worker thread closes it
// once the behavior returns, so closing it here would close it twice.
void SimulatedUSBMuxConnection::closeNow() {
    ::shutdown(fd_, SHUT_RDWR);
}

// Waits until the kernel reports no bytes queued on the socket. After two seconds, or if the query
// fails, it gives up and the next piece is sent anyway, so pieces may still arrive joined.
void SimulatedUSBMuxConnection::waitForDrain() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < giveUp && !stopping_.load()) {
        int pending = 0;
        if (::ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending == 0) return;
        std::this_thread::yield();
    }
}

// The old socket file is removed first, since bind fails on a path that exists. The accepting
// thread starts last, when everything it uses is ready.
SimulatedUSBMuxd::SimulatedUSBMuxd(std::string path, bool servesInline)
    : path_(std::move(path)), servesInline_(servesInline) {
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    // strncpy shortens a long path silently, so the length test stops the daemon from listening
    // under a truncated name. On Linux the field holds 108 bytes, leaving room for 107 characters.
    if (listener_ < 0 || path_.size() >= sizeof address.sun_path ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("the simulated usbmuxd cannot listen on " + path_);
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters. The flag is set before the shutdown wakes accept, so the loop sees it and
// returns. The acceptor is joined before the workers because it alone adds to their list, and the
// listener is closed only when no thread can still use it.
SimulatedUSBMuxd::~SimulatedUSBMuxd() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) worker.thread.join();
    ::close(listener_);
    ::unlink(path_.c_str());
}

// Applies to connections picked up afterwards; one already being served keeps its own copy.
void SimulatedUSBMuxd::setBehavior(Behavior behavior) {
    std::lock_guard lock(mutex_);
    behavior_ = std::move(behavior);
}

// Answers a single readable request, whatever its name, and then returns, which ends the
// connection.
SimulatedUSBMuxd::Behavior SimulatedUSBMuxd::replying(SimulatedUSBMuxReply reply) {
    return [reply](SimulatedUSBMuxConnection& connection) {
        if (auto request = connection.readRequest()) connection.write(reply.encode(request->tag));
    };
}

// Handles one request per connection. The lambda captures everything by value, so it can outlive
// the arguments.
SimulatedUSBMuxd::Behavior SimulatedUSBMuxd::attachedDevice(std::uint32_t deviceID,
                                                            std::string serialNumber,
                                                            std::uint16_t devicePort,
                                                            std::uint16_t listenerPort,
                                                            PortMap portMap) {
    return [=](SimulatedUSBMuxConnection& connection) {
        auto request = connection.readRequest();
        if (!request) return;
        if (request->name() == "ListDevices") {
            connection.write(
                SimulatedUSBMuxReply{deviceListBody({{deviceID, serialNumber, "USB"}})}.encode(
                    request->tag));
            return;
        }
        if (request->name() != "Connect") {
            connection.write(SimulatedUSBMuxReply{resultBody(1)}.encode(request->tag));
            return;
        }
        // The port travels in network byte order.
        const PlistValue* port = request->body.find("PortNumber");
        const PlistValue* device = request->body.find("DeviceID");
        const bool known = device && device->integer() && device->integer()->value == deviceID;
        // On a little-endian host, port 1234 (0x04D2) arrives as 53764 (0xD204) and is swapped
        // back here. A missing or non-integer port counts as 0.
        const std::uint16_t requested =
            port && port->integer() ? ntohs(static_cast<std::uint16_t>(port->integer()->value)) : 0;
        // With devicePort 5000 and listenerPort 6000, a request for 5000 goes to 6000. A request
        // for 7000 goes where portMap says, or to 7000 if there is no map or it answers 0.
        std::uint16_t target = requested == devicePort ? listenerPort : requested;
        if (requested != devicePort && portMap) {
            if (const std::uint16_t mapped = portMap(requested)) target = mapped;
        }
        // The device is checked first, so a request for an unknown one opens no TCP connection.
        const int tcp = known && target != 0 ? connectLoopback(target) : -1;
        // The connection is tried before any reply, so that result 0 is sent only when a tunnel
        // exists. An unknown device gets 2, a port that cannot be reached 3.
        if (tcp < 0) {
            connection.write(SimulatedUSBMuxReply{resultBody(known ? 3 : 2)}.encode(request->tag));
            return;
        }
        if (connection.write(SimulatedUSBMuxReply{resultBody(0)}.encode(request->tag))) {
            connection.relayWith(tcp);
        }
        ::close(tcp);
    };
}

// The ID appears both in the entry and in its properties. No devices gives an empty list, not a
// missing key.
PlistValue SimulatedUSBMuxd::deviceListBody(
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

PlistValue SimulatedUSBMuxd::resultBody(std::uint64_t number) {
    return PlistValue{PlistValue::Dictionary{
        {"MessageType", PlistValue{std::string("Result")}},
        {"Number", PlistValue{PlistValue::Integer{number}}},
    }};
}

void SimulatedUSBMuxd::acceptLoop() {
    while (!stopping_) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A failed accept ends the loop only during shutdown; otherwise it is tried again.
            if (stopping_) return;
            continue;
        }
        connections_++;
        if (servesInline_) {
            Behavior behavior;
            {
                // The lock covers only the copy, so setBehavior can be called while a long inline
                // behavior runs.
                std::lock_guard lock(mutex_);
                behavior = behavior_;
            }
            SimulatedUSBMuxConnection connection(fd, stopping_);
            if (behavior) behavior(connection);
            ::close(fd);
            finished_++;
            continue;
        }
        // Held while the thread is created, since both the worker list and the copy of behavior_
        // made in the capture need it.
        std::lock_guard lock(mutex_);
        reapFinishedWorkers();
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back(Worker{std::thread([this, fd, behavior = behavior_, done] {
                                      SimulatedUSBMuxConnection connection(fd, stopping_);
                                      if (behavior) behavior(connection);
                                      ::close(fd);
                                      // Counted after the close, so a connection no longer
                                      // reported as open has had its descriptor closed. The done
                                      // flag follows as the thread's last step.
                                      finished_++;
                                      *done = true;
                                  }),
                                  done});
    }
}

// The caller holds mutex_. Only workers that have set done are joined, so this hardly waits. The
// join must precede the erase, because destroying a joinable std::thread terminates the process.
void SimulatedUSBMuxd::reapFinishedWorkers() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace quorvel
