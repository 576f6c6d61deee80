#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transport/control/control_stream.hpp"

namespace asio {
class io_context;
}

namespace quorvel {

// Accepts TCP control connections on one port (the receiver's side of a
// typed address: 51349 unless told otherwise). Each accepted socket is handed
// out as a started control stream together with its remote endpoint. The
// accept callback runs on an I/O thread; `close()` may be called from any.
class ControlListener : public std::enable_shared_from_this<ControlListener> {
public:
    static constexpr std::uint16_t kDefaultPort = 51349;

    using AcceptHandler = std::function<void(std::shared_ptr<ControlStream>, ControlEndpoint)>;

    // Binds and listens; throws std::system_error when the port is taken.
    // Port 0 picks a free port (see `port()`).
    static std::shared_ptr<ControlListener> listen(asio::io_context& context,
                                                   const std::string& address, std::uint16_t port,
                                                   AcceptHandler onAccept);
    ~ControlListener();
    ControlListener(const ControlListener&) = delete;
    ControlListener& operator=(const ControlListener&) = delete;

    std::uint16_t port() const { return port_; }
    void close();

private:
    struct Acceptor;

    ControlListener(std::unique_ptr<Acceptor> acceptor, AcceptHandler onAccept);
    void acceptNext();

    const std::unique_ptr<Acceptor> acceptor_;
    AcceptHandler onAccept_;
    std::uint16_t port_ = 0;
};

}  // namespace quorvel
