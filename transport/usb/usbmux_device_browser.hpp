#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/runtime/task_runner.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"

namespace quorvel {

// What the browser last reported in the current run.
struct USBDeviceSnapshotState {
    std::vector<USBMuxDevice> previousDevices;
    bool hasPublishedSnapshot = false;
    bool operator==(const USBDeviceSnapshotState&) const = default;
};

// Keeps the host's list of iPhones and iPads on USB: while running it asks
// the USB multiplexing service for its device list every 2 seconds, at once
// on start, and reports the list only when it changed. start() and stop() may
// be called from any thread and hop to `queue`; polls, results and callbacks
// all run on `queue`.
class USBMuxDeviceBrowser : public std::enable_shared_from_this<USBMuxDeviceBrowser> {
public:
    static constexpr std::chrono::seconds pollInterval{2};
    // After this many failed polls in a row the devices last reported are
    // withdrawn: a service that stays away must not leave unplugged devices
    // listed forever.
    static constexpr int failuresBeforeWithdrawal = 3;

    // The host gives the browser a client of its own (5-second request
    // timeout, on the client's own queue), never the model's client.
    [[nodiscard]] static std::shared_ptr<USBMuxDeviceBrowser> create(
        std::shared_ptr<TaskRunner> queue, std::shared_ptr<USBMuxRequesting> client);
    ~USBMuxDeviceBrowser();
    USBMuxDeviceBrowser(const USBMuxDeviceBrowser&) = delete;
    USBMuxDeviceBrowser& operator=(const USBMuxDeviceBrowser&) = delete;

    // Set once, before the first start().
    std::function<void(const std::vector<USBMuxDevice>&)> onDevicesChange;
    // Every failed poll. When failures withdraw the devices, the failure is
    // reported first, then the empty list.
    std::function<void(const USBMuxFailure&)> onError;

    void start();
    void stop();

private:
    USBMuxDeviceBrowser(std::shared_ptr<TaskRunner> queue,
                        std::shared_ptr<USBMuxRequesting> client);

    void startOnQueue();
    void stopOnQueue();
    void scheduleTick();
    void refresh();
    void handleResult(std::uint64_t generation, USBMuxDeviceListResult result);
    void report(const std::vector<USBMuxDevice>& devices);

    std::shared_ptr<TaskRunner> queue_;
    std::shared_ptr<USBMuxRequesting> client_;
    std::optional<TaskHandle> timer_;  // present exactly while running
    std::uint64_t nextTickAt_ = 0;
    USBDeviceSnapshotState snapshotState_;
    std::uint64_t runGeneration_ = 0;
    bool isRefreshInFlight_ = false;
    int consecutiveFailures_ = 0;
};

}  // namespace quorvel
