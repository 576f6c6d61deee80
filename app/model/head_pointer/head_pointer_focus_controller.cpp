/*
 * Turns head-motion samples into a selected screen and, on a later mouse move, into a pointer
 * jump. update() starts or stops the motion runtime, whose state reports set the status text or
 * clear registrations, and whose samples go through isActionAllowed() into the engine. The engine
 * holds the registered directions and the armed screen; refreshCalibrations() copies its
 * registrations into the published state, which the other methods read.
 * moveCursorToFocusedDisplay() checks the gate again, because conditions can change between the
 * sample that armed a screen and the mouse move that uses it.
 */
#include "app/model/head_pointer/head_pointer_focus_controller.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/runtime/task_runner.hpp"
#include "core/support/localized_standard_compare.hpp"

namespace quorvel {

namespace {

using Case = HeadphoneMotionRuntimeState::Case;

std::set<DeviceID> extendedDisplayIDs(const std::vector<ConnectedDisplaySummary>& displays) {
    std::set<DeviceID> ids;
    for (const auto& row : displays) {
        if (row.presentationMode == DisplayPresentationMode::extended) ids.insert(row.id);
    }
    return ids;
}

// Right and bottom edges are excluded so that adjoining screens do not both claim a point: with x
// = 0 and width 1920, 1919.5 is inside and 1920 belongs to a neighbour starting there.
bool contains(const CursorDisplayBounds& frame, double x, double y) {
    return x >= frame.x && x < frame.x + frame.width && y >= frame.y && y < frame.y + frame.height;
}

}  // namespace

// The runtime is created from services_, not from the parameter, which has been moved from by
// then. This relies on services_ being declared before runtime_ in the class.
HeadPointerFocusController::HeadPointerFocusController(Services services,
                                                       HostStatePublisher& publisher,
                                                       Delegate& delegate)
    : services_(std::move(services)),
      publisher_(publisher),
      delegate_(delegate),
      runtime_(HeadphoneMotionRuntime::create(services_.mainActor, services_.motion)) {
    // The runtime reports on the main actor and lives no longer than this.
    runtime_->onStateChange = [this](const HeadphoneMotionRuntimeState& state) {
        handleMotionStateChange(state);
    };
    runtime_->onSample = [this](const HeadphoneMotionRuntimeSample& sample) {
        handleMotionSample(sample);
    };
    if (!services_.hasHeadTracker) setStatus(kNoHeadTrackerText);
}

void HeadPointerFocusController::setStatus(std::string text) {
    if (text == publisher_.state().headPointerFocusStatus) return;
    publisher_.publish([&](HostPublishedState& s) { s.headPointerFocusStatus = std::move(text); });
}

// Converts to seconds, the unit of sample timestamps and of the hold window: 1,500,000,000 ns
// becomes 1.5.
double HeadPointerFocusController::uptimeSeconds() const {
    return static_cast<double>(services_.clock.uptimeNanoseconds()) / 1e9;
}

// The host's own ID is added whatever displays are connected, so the result is not empty and a
// size of 2 means at least one extended display.
std::set<DeviceID> HeadPointerFocusController::candidateDisplayIDs() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::set<DeviceID> ids = extendedDisplayIDs(publisher_.state().connectedDisplays);
    ids.insert(delegate_.hostID());
    return ids;
}

// std::includes needs both ranges sorted alike, which the two sets guarantee. Registrations beyond
// the candidates do no harm; one missing candidate makes this false.
bool HeadPointerFocusController::allRegistered(const std::set<DeviceID>& candidates) const {
    const auto& registered = publisher_.state().headPointerCalibratedDisplayIDs;
    return std::includes(registered.begin(), registered.end(), candidates.begin(),
                         candidates.end());
}

// --- availability and the switch -----------------------------------------------------------------

void HeadPointerFocusController::update() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const std::set<DeviceID> candidates = candidateDisplayIDs();
    // Pruning comes before the switch is looked at, so a screen that left loses its direction even
    // while the feature is off and must be registered again when it returns.
    engine_.retainCalibrations(candidates);
    refreshCalibrations();
    if (!publisher_.state().headPointerFocusEnabled) return runtime_->stop();
    if (!services_.hasHeadTracker) {
        runtime_->stop();
        return setStatus(kNoHeadTrackerText);
    }
    // The status is set after the stop, so it replaces the waiting text that a stopped report
    // delivered during that call would write.
    if (candidates.size() < 2) {
        runtime_->stop();
        return setStatus("보조 화면을 한 대 이상 연결하면 AirPods 방향 선택을 시작할 수 있습니다.");
    }
    runtime_->start();
}

void HeadPointerFocusController::connectedDisplaysChanged(
    const std::vector<ConnectedDisplaySummary>& previous) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (extendedDisplayIDs(previous) != extendedDisplayIDs(publisher_.state().connectedDisplays)) {
        update();
    }
}

// Stopping first lets the caller's status win: a stopped report handled during the call may reset
// with its own text, and the reset here then overwrites it.
void HeadPointerFocusController::stop(std::string status) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    runtime_->stop();
    reset(std::move(status));
}

void HeadPointerFocusController::enabledChanged(bool enabled) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (enabled) {
        setStatus(services_.hasHeadTracker
                      ? "AirPods를 연결한 뒤 기본 모니터와 보조 화면 방향을 등록하세요."
                      : kNoHeadTrackerText);
    } else {
        runtime_->stop();
        reset(services_.hasHeadTracker ? "머리 방향 화면 선택을 껐습니다." : kNoHeadTrackerText);
    }
    // May replace the text just set. Switching on with no extended display, for example, first
    // asks for directions to be registered and then, with one candidate, asks for a display to be
    // connected. With the switch off this only prunes and stops again.
    update();
}

// --- registrations -------------------------------------------------------------------------------

std::vector<HeadPointerScreenChoice> HeadPointerFocusController::screenChoices() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const HostPublishedState& state = publisher_.state();
    const auto choice = [&](const DeviceID& id, std::string name, bool physical) {
        return HeadPointerScreenChoice{id, std::move(name), physical,
                                       state.headPointerCalibratedDisplayIDs.contains(id),
                                       state.headPointerFocusCandidateID == id};
    };
    std::vector<HeadPointerScreenChoice> choices;
    choices.push_back(choice(delegate_.hostID(), kMainMonitorName, true));
    // These pointers refer into the published state, so nothing may be published until the choices
    // have been built from them.
    std::vector<const ConnectedDisplaySummary*> rows;
    for (const auto& row : state.connectedDisplays) {
        if (row.presentationMode == DisplayPresentationMode::extended) rows.push_back(&row);
    }
    // Layout order decides and the name breaks ties: orders 2, 1, 1 put both displays of order 1
    // first, sorted by name. Rows equal in both keep their published order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) {
        if (a->layoutOrder != b->layoutOrder) return a->layoutOrder < b->layoutOrder;
        return localizedStandardLess(a->name, b->name);
    });
    for (const auto* row : rows) choices.push_back(choice(row->id, row->name, false));
    return choices;
}

// Looks at all connected rows, mirrored ones included, and falls back to a general name for an ID
// that is no longer connected.
std::string HeadPointerFocusController::displayName(const DeviceID& screen) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (screen == delegate_.hostID()) return kMainMonitorName;
    for (const auto& row : publisher_.state().connectedDisplays) {
        if (row.id == screen) return row.name;
    }
    return "연결된 보조 화면";
}

// A failed state does not count here, since only a denied or restricted one concerns access.
bool HeadPointerFocusController::isPermissionBlocked() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto& state = publisher_.state().headphoneMotionState;
    return state.is(Case::denied) || state.is(Case::restricted);
}

// The age is compared as an absolute value, so a timestamp too far ahead of the clock is refused
// like an old one. At uptime 50.0 a sample from 49.2 is fresh and one from 48.5 is not.
bool HeadPointerFocusController::canRegisterDirection(const DeviceID& screen) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const HostPublishedState& state = publisher_.state();
    return state.headPointerFocusEnabled && state.headphoneMotionState.is(Case::active) &&
           latestSample_ &&
           std::fabs(uptimeSeconds() - latestSample_->timestamp) <= kFreshSampleSeconds &&
           candidateDisplayIDs().contains(screen);
}

// Checks everything before touching the engine, so a refused attempt leaves an earlier
// registration of this screen as it was.
void HeadPointerFocusController::registerDirection(const DeviceID& screen) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!canRegisterDirection(screen) || !latestSample_) {
        return setStatus(
            "지원 AirPods의 최신 머리 방향을 받을 수 없습니다. 연결과 머리 추적 접근을 "
            "확인하세요.");
    }
    const double yaw = latestSample_->yaw;
    const double pitch = latestSample_->pitch;
    for (const DeviceID& other : publisher_.state().headPointerCalibratedDisplayIDs) {
        // The screen's own old direction is skipped, otherwise a small correction would be refused
        // as too close to itself.
        if (other == screen) continue;
        const auto distance = engine_.angularDistance(other, yaw, pitch);
        // With the limit near 0.1396 radians, a distance of 0.10 is refused and 0.20 is accepted.
        // A screen for which the engine gives no distance does not block.
        if (distance && *distance < kMinimumSeparationRadians) {
            return setStatus(displayName(other) +
                             " 방향과 너무 가깝습니다. 화면 정면을 향한 뒤 다시 등록하세요.");
        }
    }
    engine_.calibrate(screen, true, yaw, pitch);
    // Has to come before the status, because allRegistered() reads the published set and would
    // otherwise still miss the screen just registered.
    refreshCalibrations();
    setStatus(displayName(screen) +
              (allRegistered(candidateDisplayIDs())
                   ? " 방향을 등록했습니다. 보조 화면을 바라보거나 기본 모니터로 돌아온 뒤 "
                     "마우스를 움직여 보세요."
                   : " 방향을 등록했습니다. 남은 화면도 정면을 보며 등록하세요."));
}

void HeadPointerFocusController::refreshCalibrations() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::set<DeviceID> calibrated = engine_.calibratedDisplayIDs();
    const auto& candidate = publisher_.state().headPointerFocusCandidateID;
    // Worked out before publishing, because candidate refers to the very field that the
    // publication may clear.
    const bool dropCandidate = candidate && !candidateDisplayIDs().contains(*candidate);
    if (calibrated == publisher_.state().headPointerCalibratedDisplayIDs && !dropCandidate) return;
    publisher_.publish([&](HostPublishedState& s) {
        s.headPointerCalibratedDisplayIDs = std::move(calibrated);
        if (dropCandidate) s.headPointerFocusCandidateID.reset();
    });
}

// Engine, last sample and published fields are cleared together, so no direction can be registered
// until a new sample arrives. The three published fields change in one publication, so observers
// do not see a mixture.
void HeadPointerFocusController::reset(std::string status) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    engine_.removeAllCalibrations();
    latestSample_.reset();
    publisher_.publish([&](HostPublishedState& s) {
        s.headPointerFocusCandidateID.reset();
        s.headPointerCalibratedDisplayIDs.clear();
        s.headPointerFocusStatus = std::move(status);
    });
}

// --- motion --------------------------------------------------------------------------------------

void HeadPointerFocusController::handleMotionStateChange(const HeadphoneMotionRuntimeState& state) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Published before the switch, so code that reads the state while a case is handled sees the
    // new motion state.
    publisher_.publish([&](HostPublishedState& s) { s.headphoneMotionState = state; });
    switch (state.kind) {
        case Case::stopped:
            // With the feature switched off, the text that says so must stay, so a stop changes
            // nothing more.
            if (publisher_.state().headPointerFocusEnabled) {
                reset("보조 화면 연결을 기다리는 중입니다.");
            }
            return;
        case Case::waitingForHeadphones:
            return reset(services_.hasHeadTracker ? "머리 추적을 지원하는 AirPods를 연결해 주세요."
                                                  : kNoHeadTrackerText);
        case Case::requestingPermission:
            // Unlike the waiting, denied, restricted and failed cases, asking for permission and
            // becoming active keep the registrations and change only the text.
            return setStatus(
                "머리 추적 접근을 한 번 허용해 주세요. 머리 방향은 컴퓨터 안에서만 처리합니다.");
        case Case::active:
            return setStatus(allRegistered(candidateDisplayIDs())
                                 ? "화면 방향을 확인 중입니다. 머리 방향만으로는 커서를 움직이지 "
                                   "않습니다."
                                 : "기본 모니터와 연결된 보조 화면을 하나씩 정면으로 보며 "
                                   "등록하세요.");
        case Case::denied:
            return reset("머리 추적 접근이 거부됐습니다. 허용한 뒤 다시 켜세요.");
        case Case::restricted:
            return reset("이 컴퓨터의 시스템 제한으로 AirPods 동작을 사용할 수 없습니다.");
        case Case::failed:
            return reset("AirPods 머리 방향을 읽지 못했습니다: " + state.message);
    }
}

void HeadPointerFocusController::handleMotionSample(const HeadphoneMotionRuntimeSample& sample) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Stored before any check, since registerDirection() needs samples while screens are still
    // unregistered and the gate below is closed.
    latestSample_ = sample;
    const std::set<DeviceID> candidates = candidateDisplayIDs();
    bool allowed = false;
    bool everyScreen = false;
    if (candidates.size() >= 2 && allRegistered(candidates)) {
        everyScreen = true;
        allowed = isActionAllowed(sample.timestamp);
    }
    // A copy, not a reference: the publication below overwrites this field, and the later
    // comparison needs the old value.
    const std::optional<DeviceID> previous = publisher_.state().headPointerFocusCandidateID;
    // A closed gate still reaches the engine, which then lets go of its
    // selection and its armed screen.
    const std::optional<DeviceID> selected =
        engine_.update(allowed, sample.yaw, sample.pitch, sample.timestamp);
    if (selected != previous) {
        publisher_.publish(
            [&](HostPublishedState& s) { s.headPointerFocusCandidateID = selected; });
    }
    // The status changes only with the selection, so repeated samples facing the same screen do
    // not rewrite it and a message from a warp stays visible.
    if (selected == previous) return;
    if (selected && *selected == delegate_.hostID()) {
        setStatus("기본 모니터 방향 인식 · 마우스를 움직이면 기본 모니터로 돌아갑니다.");
    } else if (selected) {
        setStatus(displayName(*selected) +
                  " 방향 인식 · 마우스를 움직이면 이 화면으로 이동합니다.");
    } else if (everyScreen) {
        // When the selection is lost while some screen is unregistered, the text is left alone.
        setStatus("등록된 화면 방향과 일치하는지 확인 중입니다. 커서는 현재 위치를 유지합니다.");
    }
}

// --- the gate and the warp -----------------------------------------------------------------------

bool HeadPointerFocusController::isActionAllowed(double now) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const HostPublishedState& state = publisher_.state();
    return state.headPointerFocusEnabled && state.headphoneMotionState.is(Case::active) &&
           delegate_.unsafeUntil() <= now && delegate_.isRunning() &&
           state.accessibilityAuthorized && !delegate_.isVirtualDisplayMainDisplay() &&
           !delegate_.hasActiveRemoteInteraction() &&
           // The screen the head faces may not stand where it was registered
           // while displays are made, switched or measured.
           !delegate_.isCameraCalibrationInProgress() &&
           !delegate_.isPresentationModeTransitionRunning() && !delegate_.isDisplayWorkInProgress();
}

// Gives nothing when the lookup is absent, the screen has no display ID, or the rectangle is
// unusable. Callers then leave the pointer where it is.
std::optional<CursorDisplayBounds> HeadPointerFocusController::displayFrame(
    const DeviceID& screen) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!services_.displayBounds) return std::nullopt;
    std::optional<std::uint32_t> displayID;
    if (screen == delegate_.hostID()) {
        // Also while a virtual display is the primary: the computer's own
        // monitor, or none.
        displayID = delegate_.physicalMainDisplayID();
    } else {
        const auto& rows = publisher_.state().connectedDisplays;
        const bool extended = std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
            return row.id == screen && row.presentationMode == DisplayPresentationMode::extended;
        });
        if (extended) {
            // The map is returned by value and has to be kept in a variable, because the iterator
            // from find() points into it.
            const auto displays = delegate_.virtualDisplays();
            if (const auto found = displays.find(screen); found != displays.end()) {
                displayID = found->second;
            }
        }
    }
    if (!displayID) return std::nullopt;
    const auto frame = services_.displayBounds(*displayID);
    // Writing the size test as !(width > 0) also rejects NaN, for which each comparison is false.
    // The finite checks then catch infinite sizes and positions, so the centre computed from the
    // frame is a real point.
    if (!frame || !(frame->width > 0) || !(frame->height > 0) || !std::isfinite(frame->x) ||
        !std::isfinite(frame->y) || !std::isfinite(frame->width) || !std::isfinite(frame->height)) {
        return std::nullopt;
    }
    return frame;
}

// Looks at the armed screen first and takes it only once the outcome is settled. A closed gate, a
// pressed button, an unknown pointer position or a missing frame returns early with the target
// still armed, so a later mouse move can try again.
void HeadPointerFocusController::moveCursorToFocusedDisplay(double now) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!isActionAllowed(now) || !services_.warper) return;
    const auto pointer = services_.warper->pointerState();
    if (pointer && pointer->isButtonPressed) return;
    const std::optional<DeviceID> target = engine_.armedTarget();
    if (!target) return;
    const auto frame = displayFrame(*target);
    if (!frame || !pointer) return;
    const bool isMainMonitor = *target == delegate_.hostID();
    // The pointer is already on the target, so the target is used up without a jump; left armed,
    // it could pull the pointer back after the user moves away.
    if (!isMainMonitor && contains(*frame, pointer->x, pointer->y)) {
        engine_.takeArmedTarget(now);
        return;
    }
    // For the main monitor the test is reversed: the pointer returns only from a virtual display.
    // On a second physical monitor it stays put, and the target is still used up. The lookup can
    // be called here because displayFrame() has already succeeded with it.
    if (isMainMonitor) {
        bool onVirtualDisplay = false;
        for (const auto& [receiver, displayID] : delegate_.virtualDisplays()) {
            const auto bounds = services_.displayBounds(displayID);
            if (bounds && contains(*bounds, pointer->x, pointer->y)) onVirtualDisplay = true;
        }
        // Already on one of the computer's own monitors.
        if (!onVirtualDisplay) {
            engine_.takeArmedTarget(now);
            return;
        }
    }
    const auto taken = engine_.takeArmedTarget(now);
    // Taking can yield nothing or another screen than the one whose frame was measured, and then
    // no jump is made.
    if (!taken || *taken != *target) return;
    // The hold is set before the warp, so the gate is already closed for any mouse move the jump
    // causes. A jump at 100.0 blocks further actions until 100.5, and a failed one keeps the hold
    // as well.
    delegate_.holdUntil(uptimeSeconds() + kWarpHoldSeconds);
    // Aims at the centre: a frame at x 1920, y 0 of 1920 by 1080 gives 2880, 540. After a failure
    // the delegate is not told of a move.
    if (!services_.warper->warp(frame->x + frame->width / 2, frame->y + frame->height / 2)) {
        return setStatus("커서를 이동하지 못했습니다. 입력 권한을 확인하세요.");
    }
    setStatus(isMainMonitor ? "커서를 컴퓨터 기본 모니터로 안전하게 되돌렸습니다."
                            : "커서를 " + displayName(*target) + "로 이동했습니다.");
    delegate_.pointerMoved();
}

}  // namespace quorvel
