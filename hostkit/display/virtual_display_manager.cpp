#include "hostkit/display/virtual_display_manager.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace quorvel {
namespace {

std::int32_t clampToInt32(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::uint32_t clampToUInt32(std::int64_t value) {
    if (value < 0) return 0;
    if (value > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

}  // namespace

VirtualDisplayManager::VirtualDisplayManager(TaskRunner& mainActor,
                                             std::unique_ptr<VirtualDisplayBridge> bridge)
    : mainActor_(mainActor), bridge_(std::move(bridge)) {}

VirtualDisplayManager::~VirtualDisplayManager() {
    // A pending check holds `this`; it must never run after us.
    for (auto& [id, wait] : waits_) wait.check.cancel();
    changeWatch_.cancel();
}

std::int32_t VirtualDisplayManager::runtimeCompatibilityCode() const {
    return bridge_->checkRuntime();
}

int VirtualDisplayManager::onlineDisplayCount() const {
    return bridge_->onlineDisplayCount();
}

VirtualDisplayRuntime::MainDisplay VirtualDisplayManager::mainDisplay() const {
    return bridge_->mainDisplay();
}

bool VirtualDisplayManager::hasDisplays() const {
    return !displays_.empty() || !waits_.empty() || bridge_->hasDisplays();
}

std::uint32_t VirtualDisplayManager::serialNumber(const DeviceID& receiver) {
    const auto& bytes = receiver.rawValue.bytes();
    std::uint32_t serial = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return serial == 0 ? 1 : serial;
}

VirtualDisplayRequest VirtualDisplayManager::requestFor(const ReceiverDescriptor& receiver,
                                                        const DisplayMode& mode,
                                                        std::uint32_t pixelsPerInch) {
    VirtualDisplayRequest request;
    request.name = receiver.name;
    request.width = clampToUInt32(mode.pixelWidth);
    request.height = clampToUInt32(mode.pixelHeight);
    request.pixelsPerInch = pixelsPerInch;
    request.hiDPI = mode.logicalScale > 1.0;
    request.serialNumber = serialNumber(receiver.id);
    request.refreshRate = static_cast<double>(mode.refreshRate);
    // Every display is as large in points as the mode says (pixels divided by
    // the scale); halving the pixels would make a 1.5 display smaller than
    // the layout sizes its node.
    request.modeWidth = clampToUInt32(mode.logicalWidth());
    request.modeHeight = clampToUInt32(mode.logicalHeight());
    return request;
}

void VirtualDisplayManager::createDisplay(const ReceiverDescriptor& receiver,
                                          const DisplayMode& mode, std::uint32_t pixelsPerInch,
                                          CreationCompletion completion) {
    std::int32_t code = bridge_->checkRuntime();
    if (code != 0) {
        complete(std::move(completion), VirtualDisplayError::incompatibleRuntime(code));
        return;
    }
    if (displays_.size() + waits_.size() >= maximumDisplayCount) {
        complete(std::move(completion), VirtualDisplayError::receiverLimitReached());
        return;
    }
    if (auto found = displays_.find(receiver.id); found != displays_.end()) {
        complete(std::move(completion), found->second);
        return;
    }
    if (auto waiting = waits_.find(receiver.id); waiting != waits_.end()) {
        waiting->second.completions.push_back(std::move(completion));
        return;
    }
    VirtualDisplayBridge::Creation creation = bridge_->createDisplay(
        makeVirtualDisplayDescriptor(requestFor(receiver, mode, pixelsPerInch)));
    if (creation.displayID == 0) {
        complete(std::move(completion), VirtualDisplayError::creationFailed(creation.failureStage));
        return;
    }
    Wait& wait = waits_[receiver.id];
    wait.display = ManagedVirtualDisplay{receiver.id, creation.displayID, receiver.name, mode};
    wait.completions.push_back(std::move(completion));
    wait.check = mainActor_.postDelayed(std::chrono::nanoseconds(0),
                                        [this, id = receiver.id] { checkOnline(id); });
}

void VirtualDisplayManager::checkOnline(const DeviceID& receiver) {
    auto found = waits_.find(receiver);
    if (found == waits_.end()) return;
    Wait& wait = found->second;
    if (bridge_->isDisplayOnline(wait.display.displayID)) {
        ManagedVirtualDisplay display = wait.display;
        displays_[receiver] = display;
        finishWait(receiver, display);
        watchDisplayChanges();
        return;
    }
    if (wait.attempts >= onlineWaitAttempts) {
        bridge_->releaseDisplay(wait.display.displayID);
        finishWait(receiver, VirtualDisplayError::creationFailed(
                                 virtual_display_creation_stage::neverOnline));
        return;
    }
    ++wait.attempts;
    wait.check =
        mainActor_.postDelayed(onlineWaitInterval, [this, receiver] { checkOnline(receiver); });
}

void VirtualDisplayManager::finishWait(const DeviceID& receiver,
                                       VirtualDisplayCreationResult result) {
    auto found = waits_.find(receiver);
    if (found == waits_.end()) return;
    found->second.check.cancel();
    std::vector<CreationCompletion> completions = std::move(found->second.completions);
    waits_.erase(found);
    for (auto& completion : completions) complete(std::move(completion), result);
}

void VirtualDisplayManager::complete(CreationCompletion completion,
                                     VirtualDisplayCreationResult result) {
    if (!completion) return;
    // The completion owns nothing of ours, so it may run after we are gone.
    mainActor_.post([completion = std::move(completion), result = std::move(result)]() mutable {
        completion(std::move(result));
    });
}

bool VirtualDisplayManager::releaseDisplay(const DeviceID& receiver,
                                           std::optional<std::uint32_t> displayID) {
    if (auto waiting = waits_.find(receiver); waiting != waits_.end()) {
        std::uint32_t pending = waiting->second.display.displayID;
        if (displayID && *displayID != pending) return false;
        bridge_->releaseDisplay(pending);
        finishWait(receiver, VirtualDisplayError::creationFailed(
                                 virtual_display_creation_stage::neverOnline));
        return true;
    }
    auto found = displays_.find(receiver);
    if (found == displays_.end()) return false;
    if (displayID && *displayID != found->second.displayID) return false;
    std::uint32_t id = found->second.displayID;
    displays_.erase(found);
    bridge_->releaseDisplay(id);
    if (displays_.empty()) {
        changeWatch_.cancel();
        watchingChanges_ = false;
    }
    return true;
}

void VirtualDisplayManager::watchDisplayChanges() {
    if (watchingChanges_ || displays_.empty() || !bridge_->reportsDisplayChanges()) return;
    watchingChanges_ = true;
    changeWatch_ = mainActor_.postDelayed(displayChangeInterval, [this] {
        watchingChanges_ = false;
        collectDisplayChanges();
        watchDisplayChanges();
    });
}

void VirtualDisplayManager::collectDisplayChanges() {
    for (const VirtualDisplayChange& change : bridge_->takeDisplayChanges()) {
        auto found = std::find_if(displays_.begin(), displays_.end(), [&](const auto& entry) {
            return entry.second.displayID == change.displayID;
        });
        if (found == displays_.end()) continue;
        // A copy: the owner may release the display from the callback.
        const ManagedVirtualDisplay display = found->second;
        if (!change.online) {
            if (change.takenByMonitor && onDisplayTakenByMonitor) {
                onDisplayTakenByMonitor(display);
            } else if (onDisplayLost) {
                onDisplayLost(display);
            }
        } else if (onDisplayChanged) {
            onDisplayChanged(display, change);
        }
    }
}

void VirtualDisplayManager::releaseAllDisplays() {
    bridge_->releaseAllDisplays();
    displays_.clear();
    changeWatch_.cancel();
    watchingChanges_ = false;
    std::vector<DeviceID> waiting;
    for (const auto& [id, wait] : waits_) waiting.push_back(id);
    for (const DeviceID& id : waiting)
        finishWait(
            id, VirtualDisplayError::creationFailed(virtual_display_creation_stage::neverOnline));
}

void VirtualDisplayManager::applyArrangement(const DisplayLayout& layout, bool permanently) {
    layout.validateSystemDisplayIDs();
    if (std::int32_t status = bridge_->beginConfiguration(); status != 0)
        throw VirtualDisplayError::layoutConfigurationFailed("begin", std::nullopt, status);
    for (const DisplayNode& node : layout.displays) {
        if (!node.displayID) continue;
        std::int32_t status = bridge_->configureOrigin(*node.displayID, clampToInt32(node.origin.x),
                                                       clampToInt32(node.origin.y));
        if (status != 0) {
            bridge_->cancelConfiguration();
            throw VirtualDisplayError::layoutConfigurationFailed("set-origin", node.displayID,
                                                                 status);
        }
    }
    if (std::int32_t status = bridge_->completeConfiguration(permanently); status != 0)
        throw VirtualDisplayError::layoutConfigurationFailed("complete", std::nullopt, status);
}

}  // namespace quorvel
