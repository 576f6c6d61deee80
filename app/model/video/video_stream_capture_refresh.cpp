// Rebinding every capture once the host's displays have settled after a
// change, one receiver at a time in a fixed order.
#include "app/model/video/video_stream_capture_refresh.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/model/video/stream_task.hpp"
#include "app/model/video/video_stream_context.hpp"
#include "app/model/video/video_stream_first_frame.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "transport/video/host_stream_session.hpp"

namespace quorvel {

// One pass over the receivers, kept alive by the timers and callbacks that carry it forward.
// refresh_ points at the pass that counts; a step of an older or cancelled pass finds this out
// through isCurrent and stops.
struct VideoStreamCaptureRefresh::Refresh {
    using WeakSession = std::weak_ptr<VideoStreamSession>;
    Uuid generation = Uuid::random();
    // The sessions are held weakly, so a waiting pass does not prolong the life of a session that
    // is replaced meanwhile.
    std::vector<std::pair<DeviceID, WeakSession>> snapshot;  // in restart order
    std::size_t next = 0;
    // Looks taken while other stream work was still going on, counted before the first receiver is
    // tried.
    int waits = 0;
    // Retries for the receiver at `next`; refreshNext sets it back to zero for each receiver it
    // picks.
    int attempts = 0;
    StreamTaskPointer task = StreamTask::make();
    // The session's refresh in flight, kept so that cancel() can reach it as well as the timer.
    TaskHandle attempt;
};

VideoStreamCaptureRefresh::VideoStreamCaptureRefresh(VideoStreamContext& context,
                                                     VideoStreamFirstFrame& sessions,
                                                     Delegate& delegate)
    : context_(context), sessions_(sessions), delegate_(delegate) {}

VideoStreamCaptureRefresh::~VideoStreamCaptureRefresh() = default;

// Compares the event's ID with the display the receiver has now. If the receiver has moved from
// display 5 to display 7, a late event for 5 gives false and the handlers ignore it. The platform
// must be complete before its display manager is used.
bool VideoStreamCaptureRefresh::showsDisplay(const DeviceID& receiver,
                                             std::uint32_t displayID) const {
    const VideoStreamPlatform& platform = context_.services().platform;
    if (!platform.isComplete()) return false;
    const auto& displays = platform.displays->displays();
    auto found = displays.find(receiver);
    return found != displays.end() && found->second.displayID == displayID;
}

void VideoStreamCaptureRefresh::handleDisplayLost(const DeviceID& receiver,
                                                  std::uint32_t displayID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    if (!context_.running() || !showsDisplay(receiver, displayID)) return;
    // The cleanup releases the display, which stays the receiver's until then.
    context_.delegate().cleanupReceiver(receiver, VideoStreamController::kDisplayLostReason);
}

void VideoStreamCaptureRefresh::handleDisplayTakenByMonitor(const DeviceID& receiver,
                                                            std::uint32_t displayID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    if (!context_.running() || !showsDisplay(receiver, displayID)) return;
    context_.delegate().cleanupReceiver(receiver,
                                        VideoStreamController::kDisplayTakenByMonitorReason);
}

// Unlike the two handlers above, a change keeps the connection, and it leads to a pass over every
// session, not just this receiver's.
void VideoStreamCaptureRefresh::handleDisplayChanged(const DeviceID& receiver,
                                                     std::uint32_t displayID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    if (!context_.running() || !showsDisplay(receiver, displayID)) return;
    scheduleDisplayTopologyCaptureRefresh();
}

// Each call with at least one session replaces the waiting pass and starts the settle delay again,
// so a burst of display changes ends in one pass that begins after the last of them.
void VideoStreamCaptureRefresh::scheduleDisplayTopologyCaptureRefresh() {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    if (!context_.running()) return;
    auto refresh = std::make_shared<Refresh>();
    for (const auto& [id, session] : sessions_.sessions()) {
        refresh->snapshot.emplace_back(id, session);
    }
    // Returning before cancel() leaves an earlier pass in place; it skips the sessions that are
    // gone and finishes by itself.
    if (refresh->snapshot.empty()) return;
    context_.services().cursorInput.reconcileRemoteInputGrants();
    cancel();
    // Sorting by the text form makes the restart order independent of how the session container
    // orders its keys.
    std::sort(refresh->snapshot.begin(), refresh->snapshot.end(), [](const auto& a, const auto& b) {
        return a.first.description() < b.first.description();
    });
    // From here isPending() is true, which blocks remote input until the pass ends or is
    // cancelled.
    refresh_ = refresh;
    refresh->task->setTimer(context_.mainActor().postDelayed(
        VideoStreamController::kRebindSettle, [this, owner = context_.owner(), refresh] {
            if (auto alive = owner.lock()) refreshSettled(refresh);
        }));
}

// Drops the pass without the pointer and grant updates that refreshFinished makes. Steps already
// queued still run, but isCurrent turns them away.
void VideoStreamCaptureRefresh::cancel() {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    if (!refresh_) return;
    refresh_->task->cancel();
    refresh_->attempt.cancel();
    refresh_ = nullptr;
}

bool VideoStreamCaptureRefresh::isCurrent(const std::shared_ptr<Refresh>& refresh) const {
    return !refresh->task->isCancelled() && context_.running() && refresh_ == refresh;
}

// Waits until no other stream work is going on, then starts with the first receiver. The delegate
// is asked just here, not again between receivers.
void VideoStreamCaptureRefresh::refreshSettled(const std::shared_ptr<Refresh>& refresh) {
    if (!isCurrent(refresh)) return;
    if (!delegate_.isBusy()) {
        refreshNext(refresh);
        return;
    }
    // Every 50 ms another look; the 120th wait gives up.
    refresh->task->setTimer(context_.mainActor().postDelayed(
        VideoStreamController::kRebindPoll, [this, owner = context_.owner(), refresh] {
            auto alive = owner.lock();
            if (!alive || !isCurrent(refresh)) return;
            // Waits 1 to 119 look again through refreshSettled; at 50 ms each, the 120th comes
            // after about 6 seconds and ends the pass without another look.
            if (++refresh->waits >= VideoStreamController::kRebindMaximumWaits) {
                refreshTimedOut(refresh);
            } else {
                refreshSettled(refresh);
            }
        }));
}

// Moves `next` to the first receiver that still has the session it had at the change, and starts
// one attempt. The loop does not go on by itself: the attempt's result calls back in here, which
// keeps the rebinds one at a time.
void VideoStreamCaptureRefresh::refreshNext(const std::shared_ptr<Refresh>& refresh) {
    while (refresh->next < refresh->snapshot.size()) {
        if (!isCurrent(refresh)) return;
        const auto& [receiver, session] = refresh->snapshot[refresh->next];
        if (sessions_.holdsSession(receiver, session.lock())) {
            refresh->attempts = 0;
            refreshAttempt(refresh);
            return;
        }
        ++refresh->next;  // replaced or removed since the change
    }
    refreshFinished(refresh);
}

// The caller must have checked holdsSession just before, because the session is locked and used
// here directly.
void VideoStreamCaptureRefresh::refreshAttempt(const std::shared_ptr<Refresh>& refresh) {
    const auto& [receiver, weakSession] = refresh->snapshot[refresh->next];
    auto session = weakSession.lock();
    refresh->attempt = session->refreshCaptureAfterDisplayTopologyChange(
        [this, owner = context_.owner(), &actor = context_.mainActor(),
         refresh](std::optional<Failure> failure) {
            // The result is handed to the main actor before any state is touched. The outer
            // callback uses the captured actor instead of `this`, which may be gone by then.
            actor.post([this, owner, refresh, failure = std::move(failure)] {
                auto alive = owner.lock();
                if (!alive) return;
                if (!failure) {
                    ++refresh->next;
                    refreshNext(refresh);
                } else {
                    refreshFailed(refresh, *failure);
                }
            });
        });
}

void VideoStreamCaptureRefresh::refreshFailed(const std::shared_ptr<Refresh>& refresh,
                                              const Failure& failure) {
    const auto [receiver, weakSession] = refresh->snapshot[refresh->next];
    auto session = weakSession.lock();
    // A capture already in transition is a passing state, so the same receiver is tried again
    // after a poll interval. Other failures are final for this receiver.
    if (failure.is(HostStreamSessionErrorCase::captureTransitionInProgress)) {
        refresh->task->setTimer(context_.mainActor().postDelayed(
            VideoStreamController::kRebindPoll, [this, owner = context_.owner(), refresh] {
                auto alive = owner.lock();
                if (!alive || !isCurrent(refresh)) return;
                const auto& [id, weakSession] = refresh->snapshot[refresh->next];
                auto current = weakSession.lock();
                // The maximum counts calls, the first included. With a maximum of 3, calls run
                // with attempts at 0, 1 and 2, and the third failure ends the connection after one
                // more poll interval.
                if (refresh->attempts == VideoStreamController::kRebindMaximumAttempts - 1) {
                    if (sessions_.holdsSession(id, current)) {
                        context_.delegate().cleanupReceiver(
                            id,
                            "화면 구성 변경 뒤 영상 캡처가 응답하지 않아 안전하게 연결을 "
                            "종료했습니다.");
                    }
                    ++refresh->next;
                    refreshNext(refresh);
                    return;
                }
                ++refresh->attempts;
                // The session may have been replaced during the wait; the pass then leaves this
                // receiver alone and goes on.
                if (!sessions_.holdsSession(id, current)) {
                    ++refresh->next;
                    refreshNext(refresh);
                    return;
                }
                refreshAttempt(refresh);
            }));
        return;
    }
    if (!isCurrent(refresh)) return;
    // A session that a rebuild replaced or invalidated meanwhile is only being
    // rebuilt: its receiver stays connected.
    if (sessions_.holdsSession(receiver, session) &&
        !failure.is(HostStreamSessionErrorCase::invalidated)) {
        context_.delegate().cleanupReceiver(
            receiver, "화면 구성 변경 뒤 영상 캡처 재결속 실패: " + failure.userText);
    }
    // One receiver's failure does not end the pass; the rest still get their turn.
    ++refresh->next;
    refreshNext(refresh);
}

void VideoStreamCaptureRefresh::refreshTimedOut(const std::shared_ptr<Refresh>& refresh) {
    // The pass is closed before the cleanups below, so whatever they set off no longer sees a
    // pending refresh.
    refresh_ = nullptr;
    refresh->task->finish();
    context_.setStatusMessage(
        "화면 구성 변경 뒤 기존 확장 화면의 영상 재결속을 안전하게 완료하지 못했습니다.");
    for (const auto& [receiver, session] : refresh->snapshot) {
        if (sessions_.holdsSession(receiver, session.lock())) {
            context_.delegate().cleanupReceiver(
                receiver, "화면 구성 변경이 안정되지 않아 기존 화면 연결을 안전하게 종료했습니다.");
        }
    }
    VideoStreamController::Services& services = context_.services();
    services.cursorInput.setCapturedCursorReceiver(std::nullopt, true);
    context_.delegate().refreshCurrentPointer();
    context_.delegate().refreshRemoteInputGrants();
}

// A pass that was cancelled or replaced stops here, since refreshNext skips its own check once the
// list is used up. refresh_ is cleared before the grants are worked out again because a pending
// pass blocks remote input.
void VideoStreamCaptureRefresh::refreshFinished(const std::shared_ptr<Refresh>& refresh) {
    if (refresh_ != refresh) return;
    refresh_ = nullptr;
    refresh->task->finish();
    context_.services().cursorInput.setCapturedCursorReceiver(std::nullopt, true);
    context_.delegate().refreshCurrentPointer();
    context_.delegate().refreshRemoteInputGrants();
}

}  // namespace quorvel
