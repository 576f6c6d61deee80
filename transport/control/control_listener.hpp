#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/runtime/accept_retry_backoff.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/control/control_stream.hpp"

namespace asio {
class io_context;
}

namespace spdlog {
class logger;
}

namespace quorvel {

// Accepts TCP control connections on one port (the receiver's side of a
// typed address: 51349 unless told otherwise). Each accepted socket is handed
// out as a started control stream together with its remote endpoint. The
// accept callback runs on an I/O thread; `close()` may be called from any.
//
// When the process or the system runs out of descriptors (EMFILE, ENFILE)
// the waiting peer cannot be taken: the listener waits on its retry runner
// with the waits of AcceptRetryBackoff, logs the shortage once, and accepts
// without delay again from the first success on.
class ControlListener : public std::enable_shared_from_this<ControlListener> {
public:
    static constexpr std::uint16_t kDefaultPort = 51349;

    using AcceptHandler = std::function<void(std::shared_ptr<ControlStream>, ControlEndpoint)>;

    struct Options {
        // Where the wait before a retry runs; a queue of the listener's own
        // I/O context unless given (tests give one with virtual time).
        std::shared_ptr<TaskRunner> retryRunner;
        // Where the shortage is logged; standard error unless given.
        std::shared_ptr<spdlog::logger> log;
    };

    // Binds and listens; throws std::system_error when the port is taken.
    // Port 0 picks a free port (see `port()`).
    static std::shared_ptr<ControlListener> listen(asio::io_context& context,
                                                   const std::string& address, std::uint16_t port,
                                                   AcceptHandler onAccept, Options options = {});
    ~ControlListener();
    ControlListener(const ControlListener&) = delete;
    ControlListener& operator=(const ControlListener&) = delete;

    std::uint16_t port() const { return port_; }
    void close();

private:
    struct Acceptor;

    ControlListener(std::unique_ptr<Acceptor> acceptor, AcceptHandler onAccept, Options options);
    void acceptNext();
    // On the acceptor's strand, after an accept failed for want of descriptors.
    void retryLater();

    const std::unique_ptr<Acceptor> acceptor_;
    AcceptHandler onAccept_;
    Options options_;
    std::uint16_t port_ = 0;
    // The current shortage, touched on the acceptor's strand only.
    AcceptRetryBackoff backoff_;
};

}  // namespace quorvel
