// Rebinding every capture once the host's displays have settled after a
// change, one receiver at a time in a fixed order.
#include <algorithm>

#include "app/model/video/stream_error_text.hpp"
#include "app/model/video/video_stream_controller.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "transport/video/host_stream_session.hpp"

namespace quorvel {

// Carries one pass of capture restarts: weak sessions in order, the position among them, the
// counters and the cancellable handles. scheduleDisplayTopologyCaptureRefresh() fills it and
// starts the settle timer, refreshSettled() waits while the controller is busy, and refreshNext()
// and refreshAttempt() then move through the snapshot by callbacks on the main actor until
// refreshFinished() or refreshTimedOut() ends the pass. Only the pass held in refresh_ is current,
// so a newer display change replaces an older one and late callbacks must check for that. A
// display that is lost or taken by a monitor starts no pass; its receiver is cleaned up instead.
struct VideoStreamController::Refresh {
    Uuid generation = Uuid::random();
    std::vector<std::pair<DeviceID, WeakSession>> snapshot;  // in restart order
    std::size_t next = 0;
    int waits = 0;
    int attempts = 0;
    StreamTaskPointer task = StreamTask::make();
    TaskHandle attempt;
};

namespace {

// Rethrows to learn the error's type, so the pointer must not be null; refreshFailed() is reached
// only with an error set.
bool isRefusedWhileBusy(const std::exception_ptr& error, HostStreamSessionErrorCase which) {
    try {
        std::rethrow_exception(error);
    } catch (const HostStreamSessionError& refused) {
        return refused.errorCase() == which;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Matching the display id as well as the receiver drops a late event about a display the receiver
// no longer uses. The platform check comes first because displays may be null.
bool VideoStreamController::showsDisplay(const DeviceID& receiver, std::uint32_t displayID) const {
    if (!services_.platform.isComplete()) return false;
    const auto& displays = services_.platform.displays->displays();
    auto found = displays.find(receiver);
    return found != displays.end() && found->second.displayID == displayID;
}

void VideoStreamController::handleDisplayLost(const DeviceID& receiver, std::uint32_t displayID) {
    if (!running() || !showsDisplay(receiver, displayID)) return;
    // The cleanup releases the display, which stays the receiver's until then.
    delegate_.cleanupReceiver(receiver, kDisplayLostReason);
}

void VideoStreamController::handleDisplayTakenByMonitor(const DeviceID& receiver,
                                                        std::uint32_t displayID) {
    if (!running() || !showsDisplay(receiver, displayID)) return;
    delegate_.cleanupReceiver(receiver, kDisplayTakenByMonitorReason);
}

void VideoStreamController::handleDisplayChanged(const DeviceID& receiver,
                                                 std::uint32_t displayID) {
    if (!running() || !showsDisplay(receiver, displayID)) return;
    // One changed display restarts the capture of every session, not just this receiver's.
    scheduleDisplayTopologyCaptureRefresh();
}

void VideoStreamController::scheduleDisplayTopologyCaptureRefresh() {
    if (!running()) return;
    auto refresh = std::make_shared<Refresh>();
    for (const auto& [id, stream] : streams_) {
        if (stream.session) refresh->snapshot.emplace_back(id, stream.session);
    }
    if (refresh->snapshot.empty()) return;
    services_.cursorInput.reconcileRemoteInputGrants();
    // Must precede the assignment to refresh_ below, since it cancels whatever pass refresh_ holds
    // at that moment.
    cancelRefresh();
    // Sorting by the id's text keeps the restart order independent of how streams_ is ordered.
    std::sort(refresh->snapshot.begin(), refresh->snapshot.end(), [](const auto& a, const auto& b) {
        return a.first.description() < b.first.description();
    });
    refresh_ = refresh;
    std::weak_ptr<VideoStreamController> weak = weak_from_this();
    refresh->task->setTimer(services_.mainActor.postDelayed(kRebindSettle, [weak, refresh] {
        if (auto self = weak.lock()) self->refreshSettled(refresh);
    }));
}

void VideoStreamController::cancelRefresh() {
    if (!refresh_) return;
    // The task covers the settle and poll timers, the attempt a restart already under way; both
    // have to go, as either could carry the old pass on.
    refresh_->task->cancel();
    refresh_->attempt.cancel();
    refresh_ = nullptr;
}

bool VideoStreamController::isCurrent(const std::shared_ptr<Refresh>& refresh) const {
    return !refresh->task->isCancelled() && running() && refresh_ == refresh;
}

void VideoStreamController::refreshSettled(const std::shared_ptr<Refresh>& refresh) {
    if (!isCurrent(refresh)) return;
    if (!isBusy()) {
        refreshNext(refresh);
        return;
    }
    // Every 50 ms another look; the 120th wait gives up.
    std::weak_ptr<VideoStreamController> weak = weak_from_this();
    refresh->task->setTimer(services_.mainActor.postDelayed(kRebindPoll, [weak, refresh] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(refresh)) return;
        // The last permitted wait ends the pass without asking isBusy() again. The counter belongs
        // to the whole pass, unlike attempts, which starts over for each receiver.
        if (++refresh->waits >= kRebindMaximumWaits) {
            self->refreshTimedOut(refresh);
        } else {
            self->refreshSettled(refresh);
        }
    }));
}

// Skips entries until one still has its session, starts that restart and returns; the completion
// callback advances next and calls back in. At most one capture is therefore restarting in a pass.
void VideoStreamController::refreshNext(const std::shared_ptr<Refresh>& refresh) {
    while (refresh->next < refresh->snapshot.size()) {
        if (!isCurrent(refresh)) return;
        const auto& [receiver, session] = refresh->snapshot[refresh->next];
        if (holdsSession(receiver, session.lock())) {
            refresh->attempts = 0;
            refreshAttempt(refresh);
            return;
        }
        ++refresh->next;  // replaced or removed since the change
    }
    refreshFinished(refresh);
}

// Call only right after holdsSession() has accepted this entry, as both callers do: the locked
// session is used without a null check.
void VideoStreamController::refreshAttempt(const std::shared_ptr<Refresh>& refresh) {
    const auto& [receiver, weakSession] = refresh->snapshot[refresh->next];
    auto session = weakSession.lock();
    std::weak_ptr<VideoStreamController> weak = weak_from_this();
    refresh->attempt = session->refreshCaptureAfterDisplayTopologyChange(
        [weak, &actor = services_.mainActor, refresh](std::exception_ptr error) {
            actor.post([weak, refresh, error] {
                auto self = weak.lock();
                if (!self) return;
                if (!error) {
                    // A replaced pass can still step forward here; refreshNext() and
                    // refreshFinished() are what stop it.
                    ++refresh->next;
                    self->refreshNext(refresh);
                } else {
                    self->refreshFailed(refresh, error);
                }
            });
        });
}

void VideoStreamController::refreshFailed(const std::shared_ptr<Refresh>& refresh,
                                          std::exception_ptr error) {
    const auto [receiver, weakSession] = refresh->snapshot[refresh->next];
    auto session = weakSession.lock();
    // A busy capture is no failure yet: next stays put and the same receiver is tried again after
    // the poll delay. The timer checks that the pass is current when it fires, which is why this
    // branch comes before the check below.
    if (isRefusedWhileBusy(error, HostStreamSessionErrorCase::captureTransitionInProgress)) {
        std::weak_ptr<VideoStreamController> weak = weak_from_this();
        refresh->task->setTimer(services_.mainActor.postDelayed(kRebindPoll, [weak, refresh] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(refresh)) return;
            const auto& [id, weakSession] = refresh->snapshot[refresh->next];
            auto current = weakSession.lock();
            // attempts counts the retries after the first try. With a maximum of 3, tries run at
            // counts 0, 1 and 2, and the third refusal leads here: the receiver is cleaned up if
            // it still has this session, and the pass moves on.
            if (refresh->attempts == kRebindMaximumAttempts - 1) {
                if (self->holdsSession(id, current)) {
                    self->delegate_.cleanupReceiver(
                        id,
                        "화면 구성 변경 뒤 영상 캡처가 응답하지 않아 안전하게 연결을 "
                        "종료했습니다.");
                }
                ++refresh->next;
                self->refreshNext(refresh);
                return;
            }
            ++refresh->attempts;
            // The session may have been replaced during the delay; the entry is then skipped, not
            // retried.
            if (!self->holdsSession(id, current)) {
                ++refresh->next;
                self->refreshNext(refresh);
                return;
            }
            self->refreshAttempt(refresh);
        }));
        return;
    }
    // An error from a pass that is no longer current must not disconnect a receiver that a newer
    // pass may be handling.
    if (!isCurrent(refresh)) return;
    // A session that a rebuild replaced or invalidated meanwhile is only being
    // rebuilt: its receiver stays connected.
    if (holdsSession(receiver, session) &&
        !isRefusedWhileBusy(error, HostStreamSessionErrorCase::invalidated)) {
        delegate_.cleanupReceiver(
            receiver, "화면 구성 변경 뒤 영상 캡처 재결속 실패: " + streamErrorText(error));
    }
    // One receiver's failure does not end the pass; the remaining captures still get their
    // restart.
    ++refresh->next;
    refreshNext(refresh);
}

void VideoStreamController::refreshTimedOut(const std::shared_ptr<Refresh>& refresh) {
    // Cleared before the cleanups below, so that this pass stops being current and a new pass
    // scheduled during them would not be wiped out here.
    refresh_ = nullptr;
    refresh->task->finish();
    setStatusMessage(
        "화면 구성 변경 뒤 기존 확장 화면의 영상 재결속을 안전하게 완료하지 못했습니다.");
    for (const auto& [receiver, session] : refresh->snapshot) {
        if (holdsSession(receiver, session.lock())) {
            delegate_.cleanupReceiver(
                receiver, "화면 구성 변경이 안정되지 않아 기존 화면 연결을 안전하게 종료했습니다.");
        }
    }
    services_.cursorInput.setCapturedCursorReceiver(std::nullopt, true);
    delegate_.refreshCurrentPointer();
    delegate_.refreshRemoteInputGrants();
}

void VideoStreamController::refreshFinished(const std::shared_ptr<Refresh>& refresh) {
    // refreshNext() checks for a current pass only while entries remain. A replaced pass whose
    // last restart has just completed gets past its loop and is stopped here, before it can clear
    // the newer pass.
    if (refresh_ != refresh) return;
    refresh_ = nullptr;
    refresh->task->finish();
    services_.cursorInput.setCapturedCursorReceiver(std::nullopt, true);
    delegate_.refreshCurrentPointer();
    delegate_.refreshRemoteInputGrants();
}

}  // namespace quorvel
