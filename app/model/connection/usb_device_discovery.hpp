#pragma once

#include <functional>
#include <memory>

#include "app/model/host_state_publisher.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"

namespace quorvel {

class USBMuxDeviceBrowser;

// The iPhones and iPads on USB cables for the model: owns the USB device
// browser and publishes the devices it lists, then tells the planner. A list
// that arrives after a stop is not published. Without a client the host
// lists no USB devices and every call does nothing. Main actor only.
class USBDeviceDiscovery : public std::enable_shared_from_this<USBDeviceDiscovery> {
public:
    static std::shared_ptr<USBDeviceDiscovery> create(MainActor& mainActor,
                                                      HostStatePublisher& publisher,
                                                      std::shared_ptr<TaskRunner> queue,
                                                      std::shared_ptr<USBMuxRequesting> client,
                                                      std::function<void()> devicesChanged);
    ~USBDeviceDiscovery();
    USBDeviceDiscovery(const USBDeviceDiscovery&) = delete;
    USBDeviceDiscovery& operator=(const USBDeviceDiscovery&) = delete;

    void start();
    // Stops listing and publishes an empty list.
    void stop();

private:
    USBDeviceDiscovery(HostStatePublisher& publisher, std::function<void()> devicesChanged);

    HostStatePublisher& publisher_;
    std::function<void()> devicesChanged_;
    std::shared_ptr<USBMuxDeviceBrowser> browser_;
};

}  // namespace quorvel
