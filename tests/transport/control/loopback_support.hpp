#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <asio/local/stream_protocol.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "core/support/big_endian.hpp"
#include "transport/control/control_listener.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel::testing {

// Runs the manual runner until `done` holds. Socket completions arrive from
// the I/O pool and are posted onto the runner, so the loop keeps draining
// while it waits; virtual time does not move. The wall-clock bound only
// catches a hang, it never paces the test.
inline bool pumpUntil(ManualTaskRunner& runner, const std::function<bool()>& done,
                      std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto giveUp = std::chrono::steady_clock::now() + bound;
    while (true) {
        runner.runUntilIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
}

// Waits for a condition that other threads make true.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

// A listener on 127.0.0.1 with a free port that keeps what it accepts.
class LoopbackListener {
public:
    explicit LoopbackListener(IoRuntime& runtime) {
        listener_ =
            ControlListener::listen(runtime.context(), "127.0.0.1", 0,
                                    [this](std::shared_ptr<ControlStream> stream, ControlEndpoint) {
                                        std::lock_guard lock(mutex_);
                                        accepted_.push_back(std::move(stream));
                                    });
    }
    ~LoopbackListener() { listener_->close(); }
    std::uint16_t port() const { return listener_->port(); }
    // The next accepted stream, once there is one.
    std::shared_ptr<ControlStream> take() {
        std::shared_ptr<ControlStream> stream;
        waitFor([&] {
            std::lock_guard lock(mutex_);
            if (accepted_.empty()) return false;
            stream = accepted_.front();
            accepted_.erase(accepted_.begin());
            return true;
        });
        return stream;
    }

private:
    std::shared_ptr<ControlListener> listener_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ControlStream>> accepted_;
};

// A raw socket pair: one end as a control stream, the other as a plain
// blocking descriptor the test writes and reads byte by byte.
struct RawPeer {
    std::shared_ptr<ControlStream> stream;
    int fd = -1;
    ~RawPeer() {
        if (fd >= 0) ::close(fd);
    }
    void writeAll(ByteView bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Reads one whole frame; empty when the stream closed.
    Bytes readFrame() const {
        Bytes header = readExactly(4);
        if (header.size() < 4) return {};
        auto length = *readBigEndian<std::uint32_t>(header, 0);
        Bytes body = readExactly(length);
        Bytes frame = header;
        appendBytes(frame, body);
        return frame;
    }
    Bytes readExactly(std::size_t count) const {
        Bytes out(count);
        std::size_t got = 0;
        while (got < count) {
            auto n = ::recv(fd, out.data() + got, count - got, 0);
            if (n <= 0) {
                out.resize(got);
                return out;
            }
            got += static_cast<std::size_t>(n);
        }
        return out;
    }
    void shutdownBoth() const { ::shutdown(fd, SHUT_RDWR); }
};

inline std::unique_ptr<RawPeer> rawPeer(IoRuntime& runtime) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return nullptr;
    asio::local::stream_protocol::socket socket(runtime.context());
    socket.assign(asio::local::stream_protocol(), fds[0]);
    auto peer = std::make_unique<RawPeer>();
    peer->stream = adoptLocalControlStream(std::move(socket));
    peer->fd = fds[1];
    return peer;
}

inline Bytes frame(std::uint8_t flag, ByteView body) {
    Bytes out;
    appendBigEndian(out, static_cast<std::uint32_t>(body.size() + 1));
    out.push_back(flag);
    appendBytes(out, body);
    return out;
}

// Two socket pairs joined by two threads that pass whole frames from one side
// to the other through `edit`, which may change, drop, repeat or add frames.
class FrameProxy {
public:
    // Direction: true for host to receiver.
    using Edit = std::function<std::vector<Bytes>(bool hostToReceiver, Bytes frame)>;

    FrameProxy(IoRuntime& runtime, Edit edit) : edit_(std::move(edit)) {
        hostSide_ = rawPeer(runtime);
        receiverSide_ = rawPeer(runtime);
        threads_.emplace_back([this] { run(*hostSide_, *receiverSide_, true); });
        threads_.emplace_back([this] { run(*receiverSide_, *hostSide_, false); });
    }
    ~FrameProxy() {
        hostSide_->shutdownBoth();
        receiverSide_->shutdownBoth();
        for (auto& thread : threads_) thread.join();
    }
    std::shared_ptr<ControlStream> hostStream() const { return hostSide_->stream; }
    std::shared_ptr<ControlStream> receiverStream() const { return receiverSide_->stream; }

private:
    void run(RawPeer& from, RawPeer& to, bool hostToReceiver) {
        while (true) {
            Bytes frame = from.readFrame();
            if (frame.size() < 5) break;
            std::vector<Bytes> out;
            {
                std::lock_guard lock(mutex_);
                out = edit_(hostToReceiver, std::move(frame));
            }
            for (const auto& piece : out) to.writeAll(piece);
        }
        to.shutdownBoth();
        from.shutdownBoth();
    }

    Edit edit_;
    std::mutex mutex_;
    std::unique_ptr<RawPeer> hostSide_;
    std::unique_ptr<RawPeer> receiverSide_;
    std::vector<std::thread> threads_;
};

}  // namespace quorvel::testing
