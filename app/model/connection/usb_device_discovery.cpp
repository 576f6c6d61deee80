/*
 * Carries the USB browser's device lists into the published host state. Each list is posted to the
 * main actor, published while the host runs, and then announced through the devicesChanged
 * callback. The posted work holds the object weakly, so a list still queued at destruction is
 * dropped.
 */
#include "app/model/connection/usb_device_discovery.hpp"

#include "transport/usb/usbmux_device_browser.hpp"

namespace quorvel {

std::shared_ptr<USBDeviceDiscovery> USBDeviceDiscovery::create(
    MainActor& mainActor, HostStatePublisher& publisher, std::shared_ptr<TaskRunner> queue,
    std::shared_ptr<USBMuxRequesting> client, std::function<void()> devicesChanged) {
    std::shared_ptr<USBDeviceDiscovery> created(
        new USBDeviceDiscovery(publisher, std::move(devicesChanged)));
    // browser_ stays null here, which is why start, stop and the destructor each test it first.
    if (!queue || !client) return created;
    created->browser_ = USBMuxDeviceBrowser::create(std::move(queue), std::move(client));
    std::weak_ptr<USBDeviceDiscovery> weak = created;
    created->browser_->onDevicesChange = [weak, &mainActor](const std::vector<USBMuxDevice>& list) {
        mainActor.post([weak, list] {
            auto self = weak.lock();
            // The running state is read when the task runs, not when it was posted, so a list
            // queued before a host stop is dropped.
            if (!self || !self->publisher_.state().isRunning) return;
            self->publisher_.publish([&](HostPublishedState& state) { state.usbDevices = list; });
            if (self->devicesChanged_) self->devicesChanged_();
        });
    };
    return created;
}

USBDeviceDiscovery::USBDeviceDiscovery(HostStatePublisher& publisher,
                                       std::function<void()> devicesChanged)
    : publisher_(publisher), devicesChanged_(std::move(devicesChanged)) {}

USBDeviceDiscovery::~USBDeviceDiscovery() {
    if (!browser_) return;
    // Cleared before the browser stops, so stopping it cannot post another list.
    browser_->onDevicesChange = nullptr;
    browser_->stop();
}

void USBDeviceDiscovery::start() {
    if (browser_) browser_->start();
}

void USBDeviceDiscovery::stop() {
    if (browser_) browser_->stop();
    publisher_.publish([](HostPublishedState& state) { state.usbDevices.clear(); });
}

}  // namespace quorvel
