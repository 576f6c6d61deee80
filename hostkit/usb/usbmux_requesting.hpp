#pragma once

#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

#include "hostkit/usb/usbmux_device.hpp"
#include "hostkit/usb/usbmux_error.hpp"

// The tunnel is Asio's local stream socket, named here without Asio's
// headers, which only the files that open, read or move a tunnel include
// (<asio/local/stream_protocol.hpp>): the same type as
// asio::local::stream_protocol::socket.
namespace asio {
class any_io_executor;
template <typename Protocol, typename Executor>
class basic_stream_socket;
namespace local {
class stream_protocol;
}  // namespace local
}  // namespace asio

namespace quorvel {

using USBMuxTunnel = asio::basic_stream_socket<asio::local::stream_protocol, asio::any_io_executor>;
using USBMuxDeviceListResult = std::variant<std::vector<USBMuxDevice>, USBMuxFailure>;
// On success the caller owns the tunnel: an open byte stream to the device port.
using USBMuxTunnelResult = std::variant<USBMuxTunnel, USBMuxFailure>;

// The two requests of the USB multiplexing service, as the USB device
// browser and the connect paths need them. The platform's client
// (USBMuxClient) is picked by the composition root.
class USBMuxRequesting {
public:
    virtual ~USBMuxRequesting() = default;
    virtual void listDevices(std::function<void(USBMuxDeviceListResult)> completion) = 0;
    virtual void connect(const USBMuxDevice& device, std::uint16_t port,
                         std::function<void(USBMuxTunnelResult)> completion) = 0;
};

}  // namespace quorvel
