/*
 * Parks connect calls: the port and the completion go to the same index of two lists, and the test
 * ends a request by calling its completion; a device listing answers at once, inside the call,
 * with no devices.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "hostkit/usb/usbmux_requesting.hpp"

namespace quorvel {

// A USB multiplexing client whose tunnel requests wait for the test.
class PendingUSBTunnels final : public USBMuxRequesting {
public:
    void listDevices(std::function<void(USBMuxDeviceListResult)> completion) override {
        completion(std::vector<USBMuxDevice>{});
    }
    void connect(const USBMuxDevice&, std::uint16_t port,
                 std::function<void(USBMuxTunnelResult)> completion) override {
        ports.push_back(port);
        requests.push_back(std::move(completion));
    }
    std::vector<std::uint16_t> ports;
    std::vector<std::function<void(USBMuxTunnelResult)>> requests;
};

}  // namespace quorvel
