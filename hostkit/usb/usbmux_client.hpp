#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime/task_runner.hpp"
#include "hostkit/usb/property_list.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "hostkit/usb/usbmux_error.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"

namespace quorvel {

// A client of the USB multiplexing service (usbmuxd) over its Unix-domain
// socket. Every request has a connection of its own and a random non-zero
// tag that the reply must echo; replies are read with exact-length reads and
// bounded to 4 MiB. Requests may be started from any thread; socket
// completions hop to `queue`, where the reply is examined, the timeout fires
// and the completion runs (except the two early failures of building the
// request, which complete on the calling thread).
class USBMuxClient final : public USBMuxRequesting,
                           public std::enable_shared_from_this<USBMuxClient> {
public:
    static constexpr const char* defaultSocketPath = "/var/run/usbmuxd";
    static constexpr double defaultRequestTimeoutSeconds = 5.0;

    // A timeout that is not a positive finite number is 5 seconds.
    USBMuxClient(const USBMuxClient&) = delete;
    USBMuxClient& operator=(const USBMuxClient&) = delete;

    static std::shared_ptr<USBMuxClient> create(asio::io_context& context,
                                                std::shared_ptr<TaskRunner> queue,
                                                double requestTimeoutSeconds = 5.0,
                                                std::string socketPath = defaultSocketPath);

    void listDevices(std::function<void(USBMuxDeviceListResult)> completion) override;
    void connect(const USBMuxDevice& device, std::uint16_t port,
                 std::function<void(USBMuxTunnelResult)> completion) override;

    double requestTimeoutSeconds() const { return requestTimeout_; }
    const std::string& socketPath() const { return socketPath_; }

    // The request dictionaries, exactly as sent (without the header).
    static PlistValue listDevicesRequest();
    static PlistValue connectRequest(std::uint32_t deviceID, std::uint16_t port);
    // The port in network byte order, read as a little-endian number.
    static std::uint16_t wirePortNumber(std::uint16_t port);
    // Reply readers; a failure is invalidResponse or deviceRejected.
    static std::variant<std::vector<USBMuxDevice>, USBMuxError> devicesFromReply(
        const PlistValue& reply);
    // The "Connect" result code: 0 means the socket is now the tunnel. A
    // missing or non-integer result is kUSBMuxMissingResultCode.
    static std::uint64_t connectResultCode(const PlistValue& reply);

    class Request;

private:
    USBMuxClient(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                 double requestTimeoutSeconds, std::string socketPath);

    void perform(
        PlistValue request,
        std::function<void(std::variant<PlistValue, USBMuxFailure>, std::shared_ptr<USBMuxTunnel>)>
            completion);

    asio::io_context& context_;
    std::shared_ptr<TaskRunner> queue_;
    double requestTimeout_;
    std::string socketPath_;
};

}  // namespace quorvel
