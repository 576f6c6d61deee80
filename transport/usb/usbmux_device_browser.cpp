/*
 * Polls a client for the device list and turns the answers into change reports. start() and stop()
 * hop to the queue, where each tick books the next one before it sends a request; the answer
 * returns to the same queue and is compared with the last reported list. A generation number,
 * raised whenever a run starts or stops, makes ticks and answers of an earlier run count for
 * nothing.
 */
#include "transport/usb/usbmux_device_browser.hpp"

#include "core/runtime/bind_weak.hpp"

namespace quorvel {
namespace {

constexpr std::uint64_t kPollIntervalNanoseconds =
    static_cast<std::uint64_t>(std::chrono::nanoseconds(USBMuxDeviceBrowser::pollInterval).count());

}  // namespace

std::shared_ptr<USBMuxDeviceBrowser> USBMuxDeviceBrowser::create(
    std::shared_ptr<TaskRunner> queue, std::shared_ptr<USBMuxRequesting> client) {
    return std::shared_ptr<USBMuxDeviceBrowser>(
        new USBMuxDeviceBrowser(std::move(queue), std::move(client)));
}

USBMuxDeviceBrowser::USBMuxDeviceBrowser(std::shared_ptr<TaskRunner> queue,
                                         std::shared_ptr<USBMuxRequesting> client)
    : queue_(std::move(queue)), client_(std::move(client)) {}

USBMuxDeviceBrowser::~USBMuxDeviceBrowser() {
    if (timer_) timer_->cancel();
}

void USBMuxDeviceBrowser::start() {
    queue_->post(bindWeak(weak_from_this(), &USBMuxDeviceBrowser::startOnQueue));
}

void USBMuxDeviceBrowser::stop() {
    queue_->post(bindWeak(weak_from_this(), &USBMuxDeviceBrowser::stopOnQueue));
}

void USBMuxDeviceBrowser::startOnQueue() {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (timer_) return;
    ++runGeneration_;
    isRefreshInFlight_ = false;
    snapshotState_ = {};
    consecutiveFailures_ = 0;
    // The first poll happens at once; later ones keep to the 2-second grid
    // however long a poll took.
    nextTickAt_ = queue_->now();
    scheduleTick();
}

void USBMuxDeviceBrowser::stopOnQueue() {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    ++runGeneration_;
    if (timer_) timer_->cancel();
    timer_.reset();
    isRefreshInFlight_ = false;
    snapshotState_ = {};
    consecutiveFailures_ = 0;
}

void USBMuxDeviceBrowser::scheduleTick() {
    const std::uint64_t now = queue_->now();
    // The values are unsigned: without the comparison, a tick that is already late would wrap
    // around to an enormous delay.
    const std::uint64_t delay = nextTickAt_ > now ? nextTickAt_ - now : 0;
    timer_ = queue_->postDelayed(
        std::chrono::nanoseconds(delay), [weak = weak_from_this(), generation = runGeneration_] {
            auto self = weak.lock();
            if (!self || !self->timer_ || generation != self->runGeneration_) {
                return;
            }
            // Counted from the planned time, not from now: a tick planned for 10 s that runs at
            // 10.3 s plans the next for 12 s and waits 1.7 s.
            self->nextTickAt_ += kPollIntervalNanoseconds;
            self->scheduleTick();
            self->refresh();
        });
}

void USBMuxDeviceBrowser::refresh() {
    // Ticks that come while an answer is outstanding send nothing, so a slow service does not
    // gather a pile of requests from one run.
    if (isRefreshInFlight_ || !timer_) return;
    isRefreshInFlight_ = true;
    client_->listDevices(
        bindWeak(queue_, weak_from_this(), &USBMuxDeviceBrowser::handleResult, runGeneration_));
}

void USBMuxDeviceBrowser::handleResult(std::uint64_t generation, USBMuxDeviceListResult result) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (!timer_ || generation != runGeneration_) return;
    isRefreshInFlight_ = false;
    if (auto* devices = std::get_if<std::vector<USBMuxDevice>>(&result)) {
        consecutiveFailures_ = 0;
        // The first list of a run is reported even when it is empty, as nothing has been published
        // yet.
        if (snapshotState_.hasPublishedSnapshot && *devices == snapshotState_.previousDevices) {
            return;
        }
        report(*devices);
        return;
    }
    const auto& failure = std::get<USBMuxFailure>(result);
    if (onError) onError(failure);
    // With a limit of 3, the third failure in a row reports an empty list; the fourth finds the
    // previous list already empty and reports only the error.
    if (++consecutiveFailures_ >= failuresBeforeWithdrawal &&
        !snapshotState_.previousDevices.empty()) {
        report({});
    }
}

void USBMuxDeviceBrowser::report(const std::vector<USBMuxDevice>& devices) {
    snapshotState_.previousDevices = devices;
    snapshotState_.hasPublishedSnapshot = true;
    if (onDevicesChange) onDevicesChange(devices);
}

}  // namespace quorvel
