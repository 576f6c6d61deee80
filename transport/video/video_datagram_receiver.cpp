#include "transport/video/video_datagram_receiver.hpp"

#include <arpa/inet.h>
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

std::error_code lastError() {
    return {errno, std::generic_category()};
}

bool sameSource(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

VideoDatagramReceiver::VideoDatagramReceiver(ConnectionPolicy policy,
                                             std::optional<std::string> expectedRemoteHost,
                                             VideoPacketValidator packetValidator,
                                             std::string bindAddress, std::uint16_t port)
    : policy_(policy),
      packetValidator_(std::move(packetValidator)),
      bindAddress_(std::move(bindAddress)),
      requestedPort_(port) {
    if (expectedRemoteHost) {
        in_addr address{};
        // A host that is no IPv4 address matches no source: every flow is refused.
        expectedHostIsValid_ = inet_pton(AF_INET, expectedRemoteHost->c_str(), &address) == 1;
        expectedRemoteHost_ = address;
    }
}

VideoDatagramReceiver::~VideoDatagramReceiver() {
    cancel();
}

std::error_code VideoDatagramReceiver::start() {
    if (socket_ >= 0) return std::make_error_code(std::errc::already_connected);
    packetFreshness_.clear();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(requestedPort_);
    if (inet_pton(AF_INET, bindAddress_.c_str(), &local.sin_addr) != 1) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return lastError();
    auto fail = [fd](std::error_code error) {
        ::close(fd);
        return error;
    };
    if (auto error = applySocketParameters(TransportParameters::udp(policy_), fd, AF_INET)) {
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
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return fail(lastError());
    }
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        return fail(lastError());
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return fail(lastError());
    socket_ = fd;
    wake_ = wake;
    port_ = ntohs(bound.sin_port);
    thread_ = std::thread([this] { run(); });
    return {};
}

void VideoDatagramReceiver::cancel() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
    connectionSlot_.take();
    ::close(socket_);
    ::close(wake_);
    socket_ = -1;
    wake_ = -1;
}

void VideoDatagramReceiver::run() {
    if (onReady) onReady(port_.load());
    constexpr std::size_t kDatagramCapacity = 65'536;
    std::vector<std::uint8_t> storage(kBatch * kDatagramCapacity);
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> pieces{};
    std::array<sockaddr_in, kBatch> sources{};
    std::array<std::array<std::uint8_t, CMSG_SPACE(sizeof(std::uint32_t))>, kBatch> controls{};
    std::uint32_t lastOverflow = 0;
    pollfd waits[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            if (onError) onError(lastError());
            return;
        }
        if (waits[1].revents != 0) return;
        for (std::size_t i = 0; i < kBatch; ++i) {
            pieces[i] = {storage.data() + i * kDatagramCapacity, kDatagramCapacity};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = controls[i].data();
            messages[i].msg_hdr.msg_controllen = controls[i].size();
        }
        const int count = ::recvmmsg(socket_, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (count < 0) {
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
                    std::uint32_t overflow = 0;
                    std::memcpy(&overflow, CMSG_DATA(c), sizeof overflow);
                    // The counter is the socket's running total of drops.
                    kernelDrops_ += static_cast<std::uint32_t>(overflow - lastOverflow);
                    lastOverflow = overflow;
                }
            }
            // A truncated datagram was longer than any packet can be.
            if ((header.msg_flags & MSG_TRUNC) != 0 || header.msg_namelen != sizeof(sockaddr_in)) {
                ++skipped_;
                continue;
            }
            handle(sources[i],
                   ByteView(storage.data() + static_cast<std::size_t>(i) * kDatagramCapacity,
                            messages[i].msg_len));
        }
    }
}

void VideoDatagramReceiver::handle(const sockaddr_in& source, ByteView datagram) {
    auto active = connectionSlot_.current();
    if (active && sameSource(active->source, source)) {
        if (datagram.empty()) {
            ++skipped_;
            return;
        }
        auto parsed = VideoPacket::parse(datagram);
        auto* packet = std::get_if<VideoPacket>(&parsed);
        if (!packet || !packetValidator_ || !packetValidator_(*packet)) {
            ++skipped_;
            return;
        }
        packetFreshness_.observe(VideoPacketFreshnessGate::positionOf(*packet));
        if (onPacket) onPacket(*packet);
        return;
    }
    // A new source: a candidate that its first datagram decides.
    if (expectedRemoteHost_ &&
        (!expectedHostIsValid_ || source.sin_addr.s_addr != expectedRemoteHost_->s_addr)) {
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
    if (active && packetFreshness_.highestPosition() && !packetFreshness_.isNewer(position)) {
        ++refused_;
        return;
    }
    packetFreshness_.observe(position);
    connectionSlot_.replace(std::make_shared<Flow>(Flow{source}));
    ++takeovers_;
    if (onPacket) onPacket(*packet);
}

}  // namespace quorvel
