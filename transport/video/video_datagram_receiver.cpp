/*
 * Receives video datagrams on a bound UDP socket and hands the valid packets to onPacket from a
 * thread of its own. start() prepares the socket and launches run(), which waits for datagrams or
 * a wake-up and passes each usable datagram to handle(). One source at a time holds
 * connectionSlot_, and another source replaces it only with a valid packet that is newer than what
 * packetFreshness_ has recorded. cancel() wakes the thread and joins it before closing the
 * descriptors, after which start() may be called again.
 */
#include "transport/video/video_datagram_receiver.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "transport/paths/transport_parameters.hpp"
#include "transport/paths/transport_socket_options.hpp"

namespace quorvel {

namespace {

constexpr std::size_t kBatch = 32;

// Call this directly after the failed call, because any later system call may overwrite errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Builds ::ffff:a.b.c.d, so IPv4 and IPv6 sources share one 16-byte form. The four bytes are
// already in network order and need no swapping.
in6_addr mapped(const in_addr& address) {
    in6_addr result{};
    result.s6_addr[10] = 0xff;
    result.s6_addr[11] = 0xff;
    std::memcpy(&result.s6_addr[12], &address, sizeof address);
    return result;
}

// An IPv4 address in its IPv4-mapped form, an IPv6 one as it is; the scope
// of a link-local address ("%wlan0") does not take part.
std::optional<in6_addr> parseHost(const std::string& text) {
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return mapped(v4);
    // Without a '%', find() gives npos and substr() keeps the whole text.
    const std::string bare = text.substr(0, text.find('%'));
    in6_addr v6{};
    if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return v6;
    return std::nullopt;
}

// Where to bind: an IPv4 socket for one IPv4 address, otherwise an IPv6 one,
// which "everywhere" opens to IPv4 too.
struct BindTarget {
    int family = AF_INET;
    sockaddr_storage address{};
    socklen_t length = 0;
    bool dualStack = false;
};

BindTarget ipv4Target(in_addr address, std::uint16_t port) {
    BindTarget target;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr = address;
    std::memcpy(&target.address, &v4, sizeof v4);
    target.length = sizeof v4;
    return target;
}

// Accepts numeric addresses only and gives nullopt for any other text, which start() turns into
// invalid_argument.
std::optional<BindTarget> bindTarget(const std::string& text, std::uint16_t port) {
    in_addr v4{};
    // The IPv4 wildcard is kept out of this branch so that it reaches the dual-stack case below,
    // just like "::".
    if (text != "0.0.0.0" && inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return ipv4Target(v4, port);
    }
    BindTarget target;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    if (text == "0.0.0.0" || text == "::") {
        v6.sin6_addr = in6addr_any;
        target.dualStack = true;
    } else {
        const auto percent = text.find('%');
        const std::string bare = text.substr(0, percent);
        if (inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
        if (percent != std::string::npos) {
            // The kernel needs the interface index to bind a link-local address. An index of 0
            // means that no interface has this name.
            v6.sin6_scope_id = if_nametoindex(text.substr(percent + 1).c_str());
            if (v6.sin6_scope_id == 0) return std::nullopt;
        }
    }
    target.family = AF_INET6;
    std::memcpy(&target.address, &v6, sizeof v6);
    target.length = sizeof v6;
    return target;
}

}  // namespace

// A byte comparison is enough because run() stores IPv4 senders in mapped form. The port counts
// too, so the same host sending from a new port is a new source.
bool VideoDatagramReceiver::Source::operator==(const Source& other) const {
    return port == other.port && std::memcmp(&address, &other.address, sizeof address) == 0;
}

VideoDatagramReceiver::VideoDatagramReceiver(ConnectionPolicy policy,
                                             std::optional<std::string> expectedRemoteHost,
                                             VideoPacketValidator packetValidator,
                                             std::string bindAddress, std::uint16_t port)
    : policy_(policy),
      packetValidator_(std::move(packetValidator)),
      bindAddress_(std::move(bindAddress)),
      requestedPort_(port) {
    if (expectedRemoteHost) {
        // A host that is no address matches no source: every flow is refused.
        const auto address = parseHost(*expectedRemoteHost);
        expectedHostIsValid_ = address.has_value();
        // The all-zero fallback is never compared with a source, as handle() looks at
        // expectedHostIsValid_ first.
        expectedRemoteHost_ = address.value_or(in6_addr{});
    }
}

// Destroying a std::thread that is still joinable would terminate the process, so the thread has
// to be joined here.
VideoDatagramReceiver::~VideoDatagramReceiver() {
    cancel();
}

std::error_code VideoDatagramReceiver::start() {
    if (socket_ >= 0) return std::make_error_code(std::errc::already_connected);
    // Positions from an earlier run must not count against the first flow of this one.
    packetFreshness_.clear();
    std::optional<BindTarget> target = bindTarget(bindAddress_, requestedPort_);
    if (!target) return std::make_error_code(std::errc::invalid_argument);
    int fd = ::socket(target->family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 && target->dualStack && errno == EAFNOSUPPORT) {
        // A kernel without IPv6: everywhere is every IPv4 address.
        target = ipv4Target(in_addr{htonl(INADDR_ANY)}, requestedPort_);
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0) return lastError();
    // Each failure from here on must close fd, which no member owns yet. The argument lastError()
    // is evaluated before the close can change errno.
    auto fail = [fd](std::error_code error) {
        ::close(fd);
        return error;
    };
    // This must happen before bind. It is set explicitly because the default for new IPv6 sockets
    // is a system setting.
    if (target->dualStack) {
        const int off = 0;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
            return fail(lastError());
        }
    }
    if (auto error = applySocketParameters(TransportParameters::udp(policy_), fd, target->family)) {
        return fail(error);
    }
    const int requested = kRequestedReceiveBufferBytes;
    // SO_RCVBUFFORCE passes the system cap where permitted; a video burst of
    // a key frame would otherwise overflow the default buffer.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &requested, sizeof requested) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &requested, sizeof requested);
    }
    int actual = 0;
    socklen_t length = sizeof actual;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &actual, &length);
    receiveBufferBytes_ = actual;
    const int on = 1;
    // Asks the kernel to attach its drop counter to received datagrams, where run() reads it. If
    // this fails, reception still works and kernelDrops_ just does not grow.
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&target->address), target->length) != 0) {
        return fail(lastError());
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    // With a requested port of 0 the kernel picks one at bind, and only this call tells which.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        return fail(lastError());
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return fail(lastError());
    // The members are set only after every fallible setup call has succeeded, and before the
    // thread starts, because run() reads them.
    socket_ = fd;
    wake_ = wake;
    // Both forms keep the port at the same place.
    port_ = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    thread_ = std::thread([this] { run(); });
    return {};
}

void VideoDatagramReceiver::cancel() {
    // Makes a call before start() or a repeated call harmless. A thread that already left run() is
    // still joinable, so its descriptors get closed too.
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    // Joining comes before closing; otherwise the thread could poll a closed descriptor number
    // that the process has reused. For the same reason cancel() must not be called from a
    // callback, which runs on this very thread.
    thread_.join();
    connectionSlot_.take();
    ::close(socket_);
    ::close(wake_);
    socket_ = -1;
    wake_ = -1;
}

void VideoDatagramReceiver::run() {
    // Runs on the receive thread before the first poll. The socket is already bound, so datagrams
    // arriving meanwhile wait in its buffer.
    if (onReady) onReady(port_.load());
    constexpr std::size_t kDatagramCapacity = 65'536;
    // One allocation of 32 × 65,536 bytes, 2 MiB, serves every batch; slot i starts at i × 65,536.
    std::vector<std::uint8_t> storage(kBatch * kDatagramCapacity);
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> pieces{};
    std::array<sockaddr_storage, kBatch> sources{};
    std::array<std::array<std::uint8_t, CMSG_SPACE(sizeof(std::uint32_t))>, kBatch> controls{};
    std::uint32_t lastOverflow = 0;
    pollfd waits[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            if (onError) onError(lastError());
            return;
        }
        // Checked before the socket so that steady traffic cannot delay cancel(). The eventfd is
        // never read, so it stays signalled once written.
        if (waits[1].revents != 0) return;
        // Rebuilt for each batch because recvmmsg overwrites the name and control lengths and the
        // flags with what it received.
        for (std::size_t i = 0; i < kBatch; ++i) {
            pieces[i] = {storage.data() + i * kDatagramCapacity, kDatagramCapacity};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = controls[i].data();
            messages[i].msg_hdr.msg_controllen = controls[i].size();
        }
        const int count = ::recvmmsg(socket_, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            // Readiness from poll is only a hint, so finding nothing to read is normal and simply
            // leads back to waiting.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            // The active flow ends with the error; new flows may still prove themselves.
            const std::error_code error = lastError();
            if (connectionSlot_.take() && onError) onError(error);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            msghdr& header = messages[i].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                    // The unsigned subtraction survives a wrap of the 32-bit counter: going from
                    // 4,294,967,290 to 4 adds 10 drops.
                    std::uint32_t overflow = 0;
                    std::memcpy(&overflow, CMSG_DATA(c), sizeof overflow);
                    // The counter is the socket's running total of drops.
                    kernelDrops_ += static_cast<std::uint32_t>(overflow - lastOverflow);
                    lastOverflow = overflow;
                }
            }
            // A truncated datagram was longer than any packet can be.
            Source source;
            const auto& from = sources[i];
            if (from.ss_family == AF_INET && header.msg_namelen == sizeof(sockaddr_in)) {
                const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
                source = {mapped(v4.sin_addr), ntohs(v4.sin_port)};
            } else if (from.ss_family == AF_INET6 && header.msg_namelen == sizeof(sockaddr_in6)) {
                const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
                source = {v6.sin6_addr, ntohs(v6.sin6_port)};
            } else {
                ++skipped_;
                continue;
            }
            if ((header.msg_flags & MSG_TRUNC) != 0) {
                ++skipped_;
                continue;
            }
            // The view points into storage and holds only until the next recvmmsg fills the same
            // slot again.
            handle(source,
                   ByteView(storage.data() + static_cast<std::size_t>(i) * kDatagramCapacity,
                            messages[i].msg_len));
        }
    }
}

// Decides by source: datagrams from the current flow are only validated, while others must first
// qualify to replace it. Rejects count as skipped_ in the first case and as refused_ in the
// second.
void VideoDatagramReceiver::handle(const Source& source, ByteView datagram) {
    auto active = connectionSlot_.current();
    if (active && active->source == source) {
        if (datagram.empty()) {
            ++skipped_;
            return;
        }
        auto parsed = VideoPacket::parse(datagram);
        auto* packet = std::get_if<VideoPacket>(&parsed);
        // Without a validator no packet passes, here or for a new source.
        if (!packet || !packetValidator_ || !packetValidator_(*packet)) {
            ++skipped_;
            return;
        }
        // The position is recorded but not tested, so packets of the current flow that arrive out
        // of order still reach onPacket.
        packetFreshness_.observe(VideoPacketFreshnessGate::positionOf(*packet));
        if (onPacket) onPacket(*packet);
        return;
    }
    // A new source: a candidate that its first datagram decides.
    if (expectedRemoteHost_ &&
        (!expectedHostIsValid_ ||
         std::memcmp(&source.address, &*expectedRemoteHost_, sizeof source.address) != 0)) {
        ++refused_;
        return;
    }
    auto parsed = VideoPacket::parse(datagram);
    auto* packet = std::get_if<VideoPacket>(&parsed);
    if (datagram.empty() || !packet || !packetValidator_ || !packetValidator_(*packet)) {
        ++refused_;
        return;
    }
    const auto position = VideoPacketFreshnessGate::positionOf(*packet);
    // While a flow is active, a new source must be ahead of the highest position seen, so a late
    // copy of an old packet cannot displace it. With no active flow, any valid packet from a
    // permitted host is enough.
    if (active && packetFreshness_.highestPosition() && !packetFreshness_.isNewer(position)) {
        ++refused_;
        return;
    }
    packetFreshness_.observe(position);
    // The slot changes before onPacket runs, so the deciding packet is also the first one
    // delivered from the new flow. The very first flow counts as a takeover too.
    connectionSlot_.replace(std::make_shared<Flow>(Flow{source}));
    ++takeovers_;
    if (onPacket) onPacket(*packet);
}

}  // namespace quorvel
