/*
 * Gives each receiver at most one virtual display and follows it from request to release. A
 * creation sits in waits_ while the bridge makes the display and checkOnline polls it, then moves
 * to displays_; finishWait ends the wait and posts the result to everyone who asked. Work for the
 * bridge goes through onBridge, which runs it at once or, when the bridge has its own thread, on
 * the worker with the answer posted back to the main actor. In that second case the getters answer
 * from look_, a snapshot renewed by a timer and after work that changes something.
 */
#include "hostkit/display/virtual_display_manager.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <utility>

#include "core/runtime/blocking_worker.hpp"

namespace quorvel {
namespace {

// Layout coordinates are 64-bit and the bridge takes 32-bit ones: a value out of range stops at
// the nearest limit instead of wrapping, so 3000000000 becomes 2147483647 and not a negative
// position.
std::int32_t clampToInt32(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// A negative size becomes 0, where a plain cast would turn -1 into 4294967295.
std::uint32_t clampToUInt32(std::int64_t value) {
    if (value < 0) return 0;
    if (value > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

}  // namespace

VirtualDisplayManager::VirtualDisplayManager(TaskRunner& mainActor,
                                             std::unique_ptr<VirtualDisplayBridge> bridge,
                                             VirtualDisplayBridgeThread thread)
    : mainActor_(mainActor), bridge_(std::move(bridge)) {
    // Without a thread of its own the bridge is called directly by whoever calls the manager, and
    // neither look_ nor its timer is used.
    if (thread != VirtualDisplayBridgeThread::own) return;
    // The one look at the bridge from the constructing thread, before its
    // own thread has it.
    look_ = lookAt(*bridge_);
    worker_ = std::make_shared<BlockingWorker>();
    lookAgainLater();
}

VirtualDisplayManager::~VirtualDisplayManager() {
    // A pending check holds `this`; it must never run after us.
    for (auto& [id, wait] : waits_) wait.check.cancel();
    changeWatch_.cancel();
    lookTimer_.cancel();
    if (!worker_) return;
    // The bridge ends on its thread once everything asked of it is done:
    // the displays released last are gone from the display system when the
    // process ends. Each of its waits is bounded, so this one is too.
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    // release() hands the bridge to the worker, so the unique_ptr does not delete it a second time
    // on this thread. Capturing the local promise by reference works only because this function
    // waits below until it is set.
    worker_->post([bridge = bridge_.release(), &ended] {
        delete bridge;
        ended.set_value();
    });
    done.wait();
}

// Runs `work` with the bridge and hands its answer to `then`. Without a worker both run before
// this returns, so callers must not use iterators or references into waits_ or displays_
// afterwards: `then` may have erased the entry. With a worker, `then` runs later on the main
// actor. `looks` asks for a new snapshot, which only the worker path needs.
template <class Work, class Then>
void VirtualDisplayManager::onBridge(Work work, Then then, bool looks) {
    if (!worker_) {
        then(work(*bridge_));
        return;
    }
    worker_->post([manager = this, bridge = bridge_.get(), work = std::move(work),
                   then = std::move(then), looks, &mainActor = mainActor_,
                   alive = std::weak_ptr<Alive>(alive_)]() mutable {
        auto answer = work(*bridge);
        // Taken on the worker straight after the work, so the snapshot already shows what the work
        // changed.
        std::optional<BridgeLook> look;
        if (looks) look = lookAt(*bridge);
        mainActor.post([manager, then = std::move(then), answer = std::move(answer),
                        look = std::move(look), alive = std::move(alive)]() mutable {
            // The manager may have ended while the answer was on its way. The raw pointer is used
            // only after this check, and the answer is dropped otherwise.
            if (!alive.lock()) return;
            // Stored before `then` runs, so the getters are up to date inside it.
            if (look) manager->look_ = *look;
            then(std::move(answer));
        });
    });
}

void VirtualDisplayManager::onBridge(std::function<void(VirtualDisplayBridge&)> work) {
    // The other overload carries an answer from `work` to `then`, and void cannot be stored as
    // one; the `true` merely fills that place.
    onBridge(
        [work = std::move(work)](VirtualDisplayBridge& bridge) {
            work(bridge);
            return true;
        },
        [](bool) {}, true);
}

VirtualDisplayManager::BridgeLook VirtualDisplayManager::lookAt(VirtualDisplayBridge& bridge) {
    return {bridge.checkRuntime(), bridge.mainDisplay(), bridge.onlineDisplayCount(),
            bridge.hasDisplays()};
}

void VirtualDisplayManager::lookAgainLater() {
    // A monitor plugged in or a main display changed by another client shows
    // within a second, displays or not.
    lookTimer_ = mainActor_.postDelayed(bridgeLookInterval, [this] {
        // The timer is set again only when the answer is back, so a slow bridge has at most one of
        // these periodic looks queued.
        onBridge([](VirtualDisplayBridge&) { return true; }, [this](bool) { lookAgainLater(); },
                 true);
    });
}

std::int32_t VirtualDisplayManager::runtimeCompatibilityCode() const {
    // The worker may be inside a bridge call at this moment, so the main actor reads the snapshot
    // instead of calling the bridge alongside it.
    return worker_ ? look_.runtimeCode : bridge_->checkRuntime();
}

int VirtualDisplayManager::onlineDisplayCount() const {
    return worker_ ? look_.onlineDisplayCount : bridge_->onlineDisplayCount();
}

VirtualDisplayRuntime::MainDisplay VirtualDisplayManager::mainDisplay() const {
    return worker_ ? look_.mainDisplay : bridge_->mainDisplay();
}

bool VirtualDisplayManager::hasDisplays() const {
    // Creations under way count too, and so does a display the bridge still holds after the
    // manager has dropped it from its own maps.
    return !displays_.empty() || !waits_.empty() ||
           (worker_ ? look_.hasDisplays : bridge_->hasDisplays());
}

// Takes the first four bytes of the identifier, most significant first, so a receiver gets the
// same serial each time: 00 00 01 02 gives 258. A result of 0, the value of a descriptor without a
// serial, is replaced by 1.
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
    // Any scale above 1 counts, fractional ones included. At 1.5 a mode 3000 pixels wide is hiDPI
    // and 2000 points wide.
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
    std::int32_t code = runtimeCompatibilityCode();
    if (code != 0) {
        complete(std::move(completion), VirtualDisplayError::incompatibleRuntime(code));
        return;
    }
    // Waiting creations use up places as well; otherwise several requests made before the first
    // display came online could together exceed the maximum.
    if (displays_.size() + waits_.size() >= maximumDisplayCount) {
        complete(std::move(completion), VirtualDisplayError::receiverLimitReached());
        return;
    }
    if (auto found = displays_.find(receiver.id); found != displays_.end()) {
        complete(std::move(completion), found->second);
        return;
    }
    // A second request for the same receiver joins the creation under way: the bridge makes one
    // display, with the first request's mode, and both completions get its result.
    if (auto waiting = waits_.find(receiver.id); waiting != waits_.end()) {
        waiting->second.completions.push_back(std::move(completion));
        return;
    }
    // The number tells apart two creations for one receiver. If creation 5 is released while the
    // bridge works on it and creation 6 starts, the late answer for 5 no longer matches the wait
    // and cannot be taken for 6.
    const std::uint64_t creation = ++nextCreation_;
    Wait& wait = waits_[receiver.id];
    // The identifier 0 means the bridge has not answered yet; releaseDisplay relies on it. The
    // wait has to be complete before onBridge is called, since without a worker created() runs
    // inside that call and looks for it.
    wait.display = ManagedVirtualDisplay{receiver.id, 0, receiver.name, mode};
    wait.creation = creation;
    wait.completions.push_back(std::move(completion));
    onBridge([descriptor = makeVirtualDisplayDescriptor(requestFor(receiver, mode, pixelsPerInch))](
                 VirtualDisplayBridge& bridge) { return bridge.createDisplay(descriptor); },
             [this, id = receiver.id, creation](VirtualDisplayBridge::Creation made) {
                 created(id, creation, made);
             },
             true);
}

void VirtualDisplayManager::created(const DeviceID& receiver, std::uint64_t creation,
                                    VirtualDisplayBridge::Creation made) {
    auto found = waits_.find(receiver);
    if (found == waits_.end() || found->second.creation != creation) {
        // Released while the bridge was making it.
        if (made.displayID != 0)
            onBridge(
                [id = made.displayID](VirtualDisplayBridge& bridge) { bridge.releaseDisplay(id); });
        // A newer wait for the same receiver, if there is one, is left untouched.
        return;
    }
    if (made.displayID == 0) {
        finishWait(receiver, VirtualDisplayError::creationFailed(made.failureStage));
        return;
    }
    found->second.display.displayID = made.displayID;
    // Even the first check goes through the timer, at zero delay, so finishWait and the destructor
    // can cancel it like the later ones.
    found->second.check = mainActor_.postDelayed(std::chrono::nanoseconds(0),
                                                 [this, receiver] { checkOnline(receiver); });
}

void VirtualDisplayManager::checkOnline(const DeviceID& receiver) {
    auto found = waits_.find(receiver);
    if (found == waits_.end()) return;
    // The creation number travels with the question, so an answer that arrives after a release, or
    // after a new creation began, is ignored in checked().
    onBridge([id = found->second.display.displayID](
                 VirtualDisplayBridge& bridge) { return bridge.isDisplayOnline(id); },
             [this, receiver, creation = found->second.creation](bool online) {
                 checked(receiver, creation, online);
             },
             false);
}

void VirtualDisplayManager::checked(const DeviceID& receiver, std::uint64_t creation, bool online) {
    auto found = waits_.find(receiver);
    if (found == waits_.end() || found->second.creation != creation) return;
    Wait& wait = found->second;
    if (online) {
        // A copy, because finishWait erases the wait this display lives in. It enters displays_
        // first, so the receiver is known to the manager without a gap.
        ManagedVirtualDisplay display = wait.display;
        displays_[receiver] = display;
        finishWait(receiver, display);
        watchDisplayChanges();
        return;
    }
    // The display exists in the bridge although it never came online, so giving up has to release
    // it there as well as fail the wait.
    if (wait.attempts >= onlineWaitAttempts) {
        onBridge([id = wait.display.displayID](VirtualDisplayBridge& bridge) {
            bridge.releaseDisplay(id);
        });
        finishWait(receiver, VirtualDisplayError::creationFailed(
                                 virtual_display_creation_stage::neverOnline));
        return;
    }
    // The next check is scheduled only after the last answer, so a wait has one question open at a
    // time.
    ++wait.attempts;
    wait.check =
        mainActor_.postDelayed(onlineWaitInterval, [this, receiver] { checkOnline(receiver); });
}

void VirtualDisplayManager::finishWait(const DeviceID& receiver,
                                       VirtualDisplayCreationResult result) {
    auto found = waits_.find(receiver);
    if (found == waits_.end()) return;
    found->second.check.cancel();
    // The completions are moved out before the erase destroys the wait that holds them; each then
    // gets its own copy of the result.
    std::vector<CreationCompletion> completions = std::move(found->second.completions);
    waits_.erase(found);
    for (auto& completion : completions) complete(std::move(completion), result);
}

void VirtualDisplayManager::complete(CreationCompletion completion,
                                     VirtualDisplayCreationResult result) {
    // Completions are posted, never called in place, so a caller of createDisplay or
    // releaseDisplay does not find its own completion running inside that call.
    if (!completion) return;
    // The completion owns nothing of ours, so it may run after we are gone.
    mainActor_.post([completion = std::move(completion), result = std::move(result)]() mutable {
        completion(std::move(result));
    });
}

// Ends the receiver's display, or its creation if that is still under way. A given `displayID`
// must match the current one; otherwise nothing changes and the answer is false. While the bridge
// is still making the display its identifier is 0, so a caller naming display 7 gets false, and
// one naming none ends the wait.
bool VirtualDisplayManager::releaseDisplay(const DeviceID& receiver,
                                           std::optional<std::uint32_t> displayID) {
    if (auto waiting = waits_.find(receiver); waiting != waits_.end()) {
        std::uint32_t pending = waiting->second.display.displayID;
        if (displayID && *displayID != pending) return false;
        // One the bridge is still making is released once it is made.
        if (pending != 0)
            onBridge([pending](VirtualDisplayBridge& bridge) { bridge.releaseDisplay(pending); });
        finishWait(receiver, VirtualDisplayError::creationFailed(
                                 virtual_display_creation_stage::neverOnline));
        return true;
    }
    auto found = displays_.find(receiver);
    if (found == displays_.end()) return false;
    if (displayID && *displayID != found->second.displayID) return false;
    std::uint32_t id = found->second.displayID;
    displays_.erase(found);
    onBridge([id](VirtualDisplayBridge& bridge) { bridge.releaseDisplay(id); });
    // The flag has to be cleared together with the timer: left set, it would make
    // watchDisplayChanges return early for the next display.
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
        // The timer fires once. Clearing the flag lets the call below set it again, and that call
        // comes last so it sees whether the callbacks released the last display.
        watchingChanges_ = false;
        collectDisplayChanges();
        watchDisplayChanges();
    });
}

void VirtualDisplayManager::collectDisplayChanges() {
    // One look at a time: a display server that stopped answering gets no
    // pile of them.
    if (collectingChanges_) return;
    collectingChanges_ = true;
    onBridge([](VirtualDisplayBridge& bridge) { return bridge.takeDisplayChanges(); },
             [this](const std::vector<VirtualDisplayChange>& changes) {
                 collectingChanges_ = false;
                 takeChanges(changes);
             },
             false);
}

void VirtualDisplayManager::takeChanges(const std::vector<VirtualDisplayChange>& changes) {
    for (const VirtualDisplayChange& change : changes) {
        auto found = std::find_if(displays_.begin(), displays_.end(), [&](const auto& entry) {
            return entry.second.displayID == change.displayID;
        });
        // The display may have been released since the bridge read its state. The search is
        // repeated for each change because a callback may alter displays_ in between.
        if (found == displays_.end()) continue;
        // A copy: the owner may release the display from the callback.
        const ManagedVirtualDisplay display = found->second;
        if (!change.online) {
            // Without a handler for this case the loss goes to onDisplayLost. The manager only
            // reports it: the display stays in displays_ until someone releases it.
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
    // A creation queued earlier on the worker is carried out before this, so its display ends here
    // too; created() then finds no wait and releases the identifier again, which changes nothing.
    onBridge([](VirtualDisplayBridge& bridge) { bridge.releaseAllDisplays(); });
    displays_.clear();
    changeWatch_.cancel();
    watchingChanges_ = false;
    // The identifiers are copied first because finishWait erases from waits_, which must not
    // happen while a loop walks it.
    std::vector<DeviceID> waiting;
    for (const auto& [id, wait] : waits_) waiting.push_back(id);
    for (const DeviceID& id : waiting)
        finishWait(
            id, VirtualDisplayError::creationFailed(virtual_display_creation_stage::neverOnline));
}

// Without a worker a refusal is thrown to the caller. With one this returns before the bridge has
// acted, and a refusal arrives later through onArrangementFailed.
void VirtualDisplayManager::applyArrangement(const DisplayLayout& layout, bool permanently) {
    layout.validateSystemDisplayIDs();
    if (!worker_) {
        arrange(*bridge_, layout, permanently);
        return;
    }
    onBridge(
        [layout, permanently](VirtualDisplayBridge& bridge) -> std::optional<VirtualDisplayError> {
            // The error crosses back to the main actor as a value, since a throw on the worker
            // could not reach the caller.
            try {
                arrange(bridge, layout, permanently);
            } catch (const VirtualDisplayError& error) {
                return error;
            }
            return std::nullopt;
        },
        [this](const std::optional<VirtualDisplayError>& refused) {
            if (refused && onArrangementFailed) onArrangementFailed(*refused);
        },
        true);
}

// Runs one whole configuration: begin, a target for each node that has a system display, then
// complete. It uses nothing but its arguments, so it can run on either thread.
void VirtualDisplayManager::arrange(VirtualDisplayBridge& bridge, const DisplayLayout& layout,
                                    bool permanently) {
    if (std::int32_t status = bridge.beginConfiguration(); status != 0)
        throw VirtualDisplayError::layoutConfigurationFailed("begin", std::nullopt, status);
    for (const DisplayNode& node : layout.displays) {
        if (!node.displayID) continue;
        std::int32_t status = bridge.configureOrigin(*node.displayID, clampToInt32(node.origin.x),
                                                     clampToInt32(node.origin.y));
        if (status != 0) {
            // A refused target abandons the whole configuration, so no display moves. A failed
            // begin or complete needs no cancel, as the bridge itself then keeps the state
            // recorded at begin.
            bridge.cancelConfiguration();
            throw VirtualDisplayError::layoutConfigurationFailed("set-origin", node.displayID,
                                                                 status);
        }
    }
    if (std::int32_t status = bridge.completeConfiguration(permanently); status != 0)
        throw VirtualDisplayError::layoutConfigurationFailed("complete", std::nullopt, status);
}

}  // namespace quorvel
