/*
 * Turns transfer, pull and recall commands into WindowMover runs. Transfers and pulls pass a
 * ladder of checks (trust, video, extended display, frame); the first that fails ends the command
 * with its own status text before a window is touched. What passes gets a fresh mover over the
 * window directory, and a FocusedWindowTransferError it throws ends here as a status, an outcome
 * or silence. Beside this, activations from the directory are posted to the main actor and keep
 * lastApplication_ current, which windowTransferSourceProcessIdentifier reads when a receiver's
 * request has to choose an application.
 */
#include "app/model/windows/window_transfer_controller.hpp"

#include <algorithm>
#include <cmath>

#include "app/model/host_display_topology_error.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/windows/window_transfer_process_selection.hpp"

namespace quorvel {
namespace {

using Case = FocusedWindowTransferErrorCase;

constexpr const char* kFailurePrefix = "활성 창을 옮기지 못했습니다: ";

// Gives callers one test for both an unknown and an unusable frame. Negative origins pass: a
// monitor at x = -1920 with width 1920 is kept, while one with width 0 becomes nullopt.
std::optional<PlacementRectangle> usableFrame(const std::optional<GlobalDisplayFrame>& frame) {
    if (!frame) return std::nullopt;
    const PlacementRectangle r{frame->x, frame->y, frame->width, frame->height};
    // The finite test has to stand beside the size test: NaN <= 0 is false, so a NaN width would
    // pass the size test alone.
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
        !std::isfinite(r.height) || r.width <= 0 || r.height <= 0)
        return std::nullopt;
    return r;
}

// Folds the mover's detailed errors into the coarser outcomes a request returns. The four cases
// without a window to take share one outcome; the geometry, resize, move and verification cases
// leave the switch and end as moveFailed, as would a value the switch does not list.
WindowTransferOutcome outcomeOf(FocusedWindowTransferErrorCase errorCase) {
    switch (errorCase) {
        case Case::permissionRequired:
            return WindowTransferOutcome::accessibilityPermissionRequired;
        case Case::noFrontmostApplication:
        case Case::hostApplicationIsFrontmost:
        case Case::focusedWindowUnavailable:
        case Case::sourceWindowUnavailable:
            return WindowTransferOutcome::sourceWindowUnavailable;
        case Case::resizeFailed:
        case Case::moveFailed:
        case Case::invalidWindowGeometry:
        case Case::moveVerificationFailed:
            break;
    }
    return WindowTransferOutcome::moveFailed;
}

}  // namespace

std::shared_ptr<WindowTransferController> WindowTransferController::create(
    Services services, HostStatePublisher& publisher, Delegate& delegate) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<WindowTransferController> controller(
        new WindowTransferController(std::move(services), publisher, delegate));
    // Has to come after the shared_ptr exists: until then weak_from_this is empty, and the
    // observer would hold a pointer that can never be locked.
    controller->observeActivations();
    return controller;
}

WindowTransferController::WindowTransferController(Services services, HostStatePublisher& publisher,
                                                   Delegate& delegate)
    : services_(std::move(services)), publisher_(publisher), delegate_(delegate) {}

void WindowTransferController::observeActivations() {
    if (!services_.directory) return;
    // The callback holds a weak pointer and the actor itself, not this, so it may still fire once
    // the controller is gone; the lock then fails and the activation is dropped. Posting brings
    // the write of lastApplication_ onto the main actor, which must outlive the observer.
    services_.directory->observeActivations(
        [weak = weak_from_this(), &mainActor = services_.mainActor](std::int32_t process) {
            mainActor.post([weak, process] {
                if (auto self = weak.lock()) self->applicationActivated(process);
            });
        });
}

void WindowTransferController::setStatusMessage(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

bool WindowTransferController::isTrusted() const {
    // Without a window directory (a Wayland desktop, where no client may
    // move another's windows) input control still counts: each move then
    // fails on its own, naming the permission it lacks.
    return publisher_.state().accessibilityAuthorized &&
           (!services_.directory || services_.directory->isReachable());
}

// Two sources have to agree: the published state must show the receiver in extended mode, and the
// delegate must list a virtual display for it. An entry without a frame still counts here;
// receiverFrame turns it away later, so the user reads the message about the position instead.
bool WindowTransferController::isExtendedDisplay(const DeviceID& receiver) const {
    const auto& displays = publisher_.state().connectedDisplays;
    const bool extended = std::any_of(displays.begin(), displays.end(), [&](const auto& d) {
        return d.id == receiver && d.presentationMode == DisplayPresentationMode::extended;
    });
    if (!extended) return false;
    return delegate_.virtualDisplays().contains(receiver);
}

std::optional<PlacementRectangle> WindowTransferController::receiverFrame(
    const DeviceID& receiver) const {
    // The map comes back by value and is kept in a local, since the iterator found below points
    // into it.
    const auto displays = delegate_.virtualDisplays();
    const auto found = displays.find(receiver);
    return found == displays.end() ? std::nullopt : usableFrame(found->second);
}

// Made anew for each use, so it carries the global origin as it is now. That origin is a point,
// hence the width and height of 0.
WindowMover WindowTransferController::mover() const {
    if (!services_.directory) throw FocusedWindowTransferError(Case::permissionRequired);
    const GlobalDisplayFrame origin = delegate_.globalOrigin();
    return WindowMover(*services_.directory, services_.clock, services_.hostProcess,
                       PlacementRectangle{origin.x, origin.y, 0, 0});
}

// The cheap tests come first and also shield the call below: without a directory the answer is
// false, where mover() would throw permissionRequired.
bool WindowTransferController::isEligible(std::int32_t process) {
    if (process < 1 || process == services_.hostProcess || !services_.directory) return false;
    const std::vector<std::int32_t> applications = mover().eligibleApplications();
    return std::find(applications.begin(), applications.end(), process) != applications.end();
}

// An ineligible process leaves the memory as it was. With the host as process 100, activating 200
// and then 100 keeps 200 remembered.
void WindowTransferController::applicationActivated(std::int32_t process) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (isEligible(process)) lastApplication_ = process;
}

// Asks the directory for the frontmost application and remembers it if eligible, which covers an
// activation not yet delivered. The remembered one may have quit since, so each candidate is
// tested again before it is returned; nullopt means that none passed.
std::optional<std::int32_t> WindowTransferController::windowTransferSourceProcessIdentifier() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!services_.directory) return std::nullopt;
    WindowLookup lookup(*services_.directory);
    const auto frontmost = lookup.frontmostApplication();
    if (frontmost && isEligible(*frontmost)) lastApplication_ = frontmost;
    for (std::int32_t process : WindowTransferProcessSelection::candidateProcessIdentifiers(
             frontmost, lastApplication_, services_.hostProcess)) {
        if (isEligible(process)) return process;
    }
    return std::nullopt;
}

WindowTransferOutcome WindowTransferController::transferFocusedWindow(
    const WindowTransferRequest& request) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    auto refuse = [&](std::string text, WindowTransferOutcome outcome) {
        setStatusMessage(std::move(text));
        return outcome;
    };
    if (!isTrusted()) {
        return refuse("창을 옮기려면 컴퓨터의 입력 제어 권한이 필요합니다.",
                      WindowTransferOutcome::accessibilityPermissionRequired);
    }
    const bool toReceiver = request.destination == WindowTransferDestination::receiverDisplay;
    // Asked only on the way to the receiver: bringing a window back to the computer does not
    // depend on the receiver showing video.
    if (toReceiver && !delegate_.isVideoActivated(request.receiverID)) {
        return refuse("iPad의 첫 화면 표시가 확인된 뒤 창을 이동할 수 있습니다.",
                      WindowTransferOutcome::displayUnavailable);
    }
    if (!isExtendedDisplay(request.receiverID)) {
        return refuse("독립 확장 화면으로 연결된 기기에서만 창을 이동할 수 있습니다.",
                      WindowTransferOutcome::displayUnavailable);
    }
    // Needed in both directions: it is the target of a move to the receiver and the first
    // rectangle handed to moveBestWindow on the way back.
    const auto frame = receiverFrame(request.receiverID);
    if (!frame) {
        return refuse("확장 화면의 실제 위치를 확인하지 못했습니다.",
                      WindowTransferOutcome::displayUnavailable);
    }
    try {
        if (toReceiver) {
            // Made before the source is looked up: without a directory this throws, so the
            // directory is not null where isProcessAlive is called on it below.
            WindowMover windows = mover();
            const auto process = windowTransferSourceProcessIdentifier();
            // The chosen application may have quit meanwhile: the frontmost
            // one's window moves instead.
            const FocusedWindowTransferResult result =
                process && services_.directory->isProcessAlive(*process)
                    ? windows.moveFocusedWindow(*process, *frame)
                    : windows.moveFrontmostWindow(*frame);
            setStatusMessage(result.applicationName + "의 활성 창을 " +
                             deviceDisplayName(publisher_.state(), request.receiverID) +
                             " 화면으로 옮겼습니다.");
            return WindowTransferOutcome::moved;
        }
        // With a virtual display as the main one, mainDisplayFrame would not give a computer
        // monitor to move to, so this is settled before that frame is read.
        if (delegate_.isVirtualDisplayMainDisplay()) {
            return refuse(HostDisplayTopologyError::managedVirtualDisplayIsPrimary().description(),
                          WindowTransferOutcome::displayUnavailable);
        }
        const auto main = usableFrame(delegate_.mainDisplayFrame());
        if (!main) {
            return refuse("컴퓨터 기본 모니터의 실제 위치를 확인하지 못했습니다.",
                          WindowTransferOutcome::displayUnavailable);
        }
        const FocusedWindowTransferResult result = mover().moveBestWindow(*frame, *main);
        setStatusMessage(result.applicationName + "의 창을 컴퓨터 기본 모니터로 옮겼습니다.");
        return WindowTransferOutcome::moved;
    } catch (const FocusedWindowTransferError& error) {
        // The status keeps the mover's exact reason for the person at the computer, while the
        // returned outcome is the coarser one.
        return refuse(kFailurePrefix + error.description(), outcomeOf(error.errorCase()));
    }
}

// Follows the order of checks in transferFocusedWindow, but reports by bool and treats a named
// process strictly: if it is no longer eligible the pull is refused, and no other application's
// window moves in its place.
bool WindowTransferController::pullFocusedWindow(const DeviceID& receiver,
                                                 std::optional<std::int32_t> process) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    auto refuse = [&](std::string text) {
        setStatusMessage(std::move(text));
        return false;
    };
    if (!isTrusted()) return refuse("창을 옮기려면 컴퓨터의 입력 제어 권한이 필요합니다.");
    if (!delegate_.isVideoActivated(receiver))
        return refuse("iPad의 첫 화면 표시가 확인된 뒤 창을 가져올 수 있습니다.");
    if (!isExtendedDisplay(receiver))
        return refuse("독립 확장 화면으로 연결된 기기에서만 창을 가져올 수 있습니다.");
    const auto frame = receiverFrame(receiver);
    if (!frame) return refuse("확장 화면의 실제 위치를 확인하지 못했습니다.");
    try {
        // Made before the eligibility test on purpose of the message: without a directory this
        // throws permissionRequired, whereas isEligible would answer false and the status would
        // say that the application had quit.
        WindowMover windows = mover();
        FocusedWindowTransferResult result;
        if (process) {
            if (!isEligible(*process)) {
                return refuse(
                    "이동할 컴퓨터 앱이 이미 종료되었습니다. 다시 활성화한 뒤 시도하세요.");
            }
            result = windows.moveFocusedWindow(*process, *frame);
        } else {
            result = windows.moveFrontmostWindow(*frame);
        }
        setStatusMessage(result.applicationName + "의 활성 창을 " +
                         deviceDisplayName(publisher_.state(), receiver) + " 화면으로 옮겼습니다.");
        return true;
    } catch (const FocusedWindowTransferError& error) {
        return refuse(kFailurePrefix + error.description());
    }
}

void WindowTransferController::recallAllWindowsFromReceiverDisplays() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Comes before the trust test, which reads the authorization from the published state.
    delegate_.refreshPermissions();
    if (!isTrusted()) {
        setStatusMessage("창을 회수하려면 컴퓨터의 입력 제어 권한이 필요합니다.");
        return;
    }
    std::vector<PlacementRectangle> frames;
    const auto displays = delegate_.virtualDisplays();
    for (const ConnectedDisplaySummary& display : publisher_.state().connectedDisplays) {
        // Displays that are not extended, not listed by the delegate or without a usable frame are
        // skipped and do not stop the rest. Of three displays, one mirrored and one without a
        // frame, a single frame remains to be recalled.
        if (display.presentationMode != DisplayPresentationMode::extended) continue;
        const auto found = displays.find(display.id);
        if (found == displays.end()) continue;
        if (const auto frame = usableFrame(found->second)) frames.push_back(*frame);
    }
    if (frames.empty()) {
        setStatusMessage("창을 회수할 독립 확장 화면이 없습니다.");
        return;
    }
    // Takes the physical monitor, not mainDisplayFrame, because the current main display can
    // itself be a virtual one that is being emptied.
    const auto target = usableFrame(delegate_.physicalMainDisplayFrame());
    if (!target) {
        setStatusMessage(HostDisplayTopologyError::managedVirtualDisplayIsPrimary().description());
        return;
    }
    try {
        const WindowMover::RecallCounts counts = mover().recallWindows(frames, *target);
        // Windows that refuse to move do not make the recall fail; they are counted and named in
        // the status. With 3 moved and 1 refused the second text is shown with both numbers.
        if (counts.refused == 0) {
            setStatusMessage("보조 화면의 창 " + std::to_string(counts.moved) +
                             "개를 컴퓨터 기본 화면으로 회수했습니다.");
        } else {
            setStatusMessage("창 " + std::to_string(counts.moved) +
                             "개를 회수했고, 이동을 거부한 창 " + std::to_string(counts.refused) +
                             "개는 그대로 두었습니다.");
        }
    } catch (const FocusedWindowTransferError& error) {
        setStatusMessage("창을 회수하지 못했습니다: " + error.description());
    }
}

// Must run while the delegate still lists the display: once the entry is gone receiverFrame is
// empty and nothing is recalled. The published presentation mode is not consulted, and no path
// writes a status.
void WindowTransferController::recallWindowsFromDisplay(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!isTrusted()) return;
    const auto frame = receiverFrame(receiver);
    const auto target = usableFrame(delegate_.physicalMainDisplayFrame());
    if (!frame || !target) return;
    try {
        // The counts are dropped, so windows that refused to move go unreported here.
        mover().recallWindows({*frame}, *target);
    } catch (const FocusedWindowTransferError&) {
        // A display with no window of anyone's is the usual case.
    }
}

}  // namespace quorvel
