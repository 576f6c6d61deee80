#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include "core/runtime/task_runner.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "transport/control/control_listener.hpp"
#include "transport/control/control_stream.hpp"

namespace asio {
class io_context;
}

namespace quorvel {

// The receiver's end of the USB control road: a listener on loopback port
// 51347, where the host's USB tunnels arrive (the device's USB multiplexer
// connects them to it). Each arrival is handed out as a control stream for
// the receiver's control connection. start() and stop() may be called from
// any thread; the callbacks run on `queue`, and so do the listener's waits
// after a descriptor shortage (ControlListener).
class USBControlReceiver : public std::enable_shared_from_this<USBControlReceiver> {
public:
    [[nodiscard]] static std::shared_ptr<USBControlReceiver> create(
        asio::io_context& context, std::shared_ptr<TaskRunner> queue,
        std::uint16_t port = USBMuxPorts::control);
    ~USBControlReceiver();
    USBControlReceiver(const USBControlReceiver&) = delete;
    USBControlReceiver& operator=(const USBControlReceiver&) = delete;

    // Set once, before start().
    std::function<void()> onReady;
    std::function<void(std::shared_ptr<ControlStream>)> onConnection;
    std::function<void(std::error_code)> onError;

    // Listens on 127.0.0.1 and the port; throws std::system_error when the
    // listener cannot be created, storing nothing. A second start replaces
    // (and closes) the first listener.
    void start();
    void stop();
    std::uint16_t port() const;

private:
    USBControlReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                       std::uint16_t port);

    asio::io_context& context_;
    std::shared_ptr<TaskRunner> queue_;
    std::uint16_t port_;
    std::shared_ptr<ControlListener> listener_;  // touched on the queue only
    std::atomic<std::uint16_t> boundPort_{0};
};

}  // namespace quorvel
