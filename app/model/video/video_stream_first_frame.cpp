// From a registered session to a display in use: the capture start, the
// receiver's confirmation, the 5-second bound, the one fallback and the
// session's own errors.
#include "app/model/video/video_stream_first_frame.hpp"

#include "app/model/video/video_stream_context.hpp"
#include "app/model/video/video_stream_settings.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

namespace {

// The text names 5 seconds literally, so it must change together with kFirstFrameTimeout. It also
// tells the user to allow automatic connection again, which matches the suppression done just
// before the cleanup that carries this reason.
constexpr const char* kFirstFrameTimeoutReason =
    "5초 안에 iPad의 첫 화면 표시를 확인하지 못해 보이지 않는 확장 화면을 안전하게 "
    "종료했습니다. 연결 상태를 확인한 뒤 이 기기의 자동 연결을 다시 허용하세요.";
// Used like a failure reported by the capture itself: it ends up inside the rollback status or the
// cleanup reason. The 5 seconds here repeat kCaptureStartBound.
constexpr const char* kCaptureStartTimeout = "화면 캡처가 5초 안에 시작되지 않았습니다.";

}  // namespace

// Sessions are shared, so another holder can outlive the entry; each one still attached is
// invalidated before the map goes.
VideoStreamFirstFrame::~VideoStreamFirstFrame() {
    for (auto& [id, entry] : entries_) {
        if (entry.session) entry.session->invalidate();
    }
}

// --- reading the state ---------------------------------------------------------------

const VideoStreamFirstFrame::Entry* VideoStreamFirstFrame::find(const DeviceID& receiver) const {
    // The pointer leads into entries_ and dies when stop() clears the map, so callers use it at
    // once and do not keep it.
    auto found = entries_.find(receiver);
    return found == entries_.end() ? nullptr : &found->second;
}

// Null covers two cases: a receiver never seen, and one whose entry detach() left behind without a
// session.
std::shared_ptr<VideoStreamSession> VideoStreamFirstFrame::session(const DeviceID& receiver) const {
    const Entry* entry = find(receiver);
    return entry ? entry->session : nullptr;
}

bool VideoStreamFirstFrame::holdsSession(const DeviceID& receiver,
                                         const std::shared_ptr<VideoStreamSession>& s) const {
    // The test of `s` itself matters: a detached entry holds a null session, so a null argument
    // would otherwise match it and count as attached.
    const Entry* entry = find(receiver);
    return s && entry && entry->session == s;
}

std::optional<Uuid> VideoStreamFirstFrame::sessionGeneration(const DeviceID& receiver) const {
    const Entry* entry = find(receiver);
    return entry ? entry->sessionGeneration : std::nullopt;
}

bool VideoStreamFirstFrame::isActivated(const DeviceID& receiver) const {
    const Entry* entry = find(receiver);
    return entry && entry->activated;
}

StreamTaskPointer VideoStreamFirstFrame::startupTask(const DeviceID& receiver) const {
    const Entry* entry = find(receiver);
    return entry ? entry->startupTask : nullptr;
}

bool VideoStreamFirstFrame::hasStartupTask() const {
    // Entries survive detach() with a null task, so the pointer decides here, not whether the map
    // is empty.
    for (const auto& [id, entry] : entries_) {
        if (entry.startupTask) return true;
    }
    return false;
}

std::vector<std::pair<DeviceID, std::shared_ptr<VideoStreamSession>>>
VideoStreamFirstFrame::sessions() const {
    std::vector<std::pair<DeviceID, std::shared_ptr<VideoStreamSession>>> sessions;
    for (const auto& [receiver, entry] : entries_) {
        // Detached entries stay in the map and are skipped, so no caller gets a null session.
        if (entry.session) sessions.emplace_back(receiver, entry.session);
    }
    return sessions;
}

// --- the session's registration and end ----------------------------------------------

Uuid VideoStreamFirstFrame::attach(const DeviceID& receiver,
                                   const std::shared_ptr<VideoStreamSession>& session) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    // Creates the entry, or reuses the one an earlier detach() left.
    Entry& s = entries_[receiver];
    // A fresh id for each attachment. The receiver's confirmation is matched against it as the
    // configuration id, so the caller has to announce the stream under the returned value.
    const Uuid streamGeneration = Uuid::random();
    s.sessionGeneration = streamGeneration;
    // A reused entry must not carry over the previous stream's progress: a leftover `ready` would
    // let the new stream activate without a confirmation and keep its timeout from being armed.
    s.ready = false;
    s.activated = false;
    s.committedGeneration.reset();
    if (s.firstFrameTimeout) s.firstFrameTimeout->cancel();
    s.firstFrameTimeout = nullptr;
    // The callback is stored in the session, so a strong pointer captured there would make the
    // session keep itself alive.
    WeakSession weakSession = session;
    session->onError = [this, owner = context_.owner(), &actor = context_.mainActor(), receiver,
                        weakSession, streamGeneration](Failure failure) {
        std::string text = std::move(failure.userText);
        // Only the text crosses over to the main actor, where entries_ may be read. `this` is
        // touched only after the owner is locked, which also keeps the owner alive during the
        // call.
        actor.post([this, owner, receiver, weakSession, streamGeneration, text] {
            if (auto alive = owner.lock()) {
                handleStreamSessionError(text, receiver, weakSession, streamGeneration);
            }
        });
    };
    s.session = session;
    return streamGeneration;
}

VideoStreamFirstFrame::Detached VideoStreamFirstFrame::detach(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    // The entry is emptied and kept. For an unknown receiver this creates an empty one and returns
    // two null pointers.
    Entry& entry = entries_[receiver];
    Detached detached;
    // The cancelled task is handed back because a rebuild has to wait for the old startup to
    // finish, and cancelling alone does not tell when that is.
    detached.startupTask = entry.startupTask;
    if (entry.startupTask) entry.startupTask->cancel();
    entry.startupTask = nullptr;
    // Ownership moves to the caller, who has to stop the session; nothing here does. From now on
    // holdsSession() is false for it, so late completions and errors of that session do nothing.
    detached.session = std::move(entry.session);
    entry.session = nullptr;
    entry.sessionGeneration.reset();
    entry.ready = false;
    entry.activated = false;
    entry.committedGeneration.reset();
    if (entry.firstFrameTimeout) entry.firstFrameTimeout->cancel();
    entry.firstFrameTimeout = nullptr;
    return detached;
}

std::vector<std::shared_ptr<VideoStreamSession>> VideoStreamFirstFrame::stop() {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    std::vector<std::shared_ptr<VideoStreamSession>> stopping;
    for (auto& [id, entry] : entries_) {
        for (auto* task : {&entry.startupTask, &entry.firstFrameTimeout}) {
            if (*task) (*task)->cancel();
        }
        if (entry.session) {
            // Invalidated at once but not stopped: the returned list is what the caller stops
            // afterwards.
            entry.session->invalidate();
            stopping.push_back(entry.session);
        }
    }
    entries_.clear();
    return stopping;
}

// --- the first frame ------------------------------------------------------------------

void VideoStreamFirstFrame::beginStartup(const DeviceID& receiver, const WeakSession& session,
                                         const Uuid& generation,
                                         const ReceiverDescriptor& descriptor) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    auto task = StreamTask::make();
    // Recorded before the hop, so a detach() that comes in between can cancel the task;
    // runStreamStartup() then finds it cancelled and never starts the capture.
    entries_[receiver].startupTask = task;
    context_.hop([this, receiver, session, generation, descriptor, task] {
        runStreamStartup(receiver, session, generation, descriptor, task);
    });
}

void VideoStreamFirstFrame::handleStreamConfigurationReady(const DeviceID& receiver,
                                                           const Uuid& configurationID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    auto found = entries_.find(receiver);
    // Refuses a confirmation of an older configuration. A detached entry has no generation, which
    // compares unequal to any id, so it is refused as well.
    if (found == entries_.end() || found->second.sessionGeneration != configurationID) return;
    Entry& stream = found->second;
    if (!stream.session || !context_.row(receiver)) return;
    // The confirmation may arrive before the capture start has been reported. Activation then
    // fails for lack of a committed generation, and streamStarted() tries again once it has set
    // one.
    stream.ready = true;
    if (stream.firstFrameTimeout) stream.firstFrameTimeout->cancel();
    stream.firstFrameTimeout = nullptr;
    activateVideoIfReady(receiver);
}

void VideoStreamFirstFrame::runStreamStartup(const DeviceID& receiver, const WeakSession& session,
                                             const Uuid& generation,
                                             const ReceiverDescriptor& descriptor,
                                             const StreamTaskPointer& task) {
    auto started = session.lock();
    if (!started || task->isCancelled()) {
        // Finished on this early exit too, since a teardown may be waiting for the task.
        task->finish();
        return;
    }
    // The start is bounded: a capture that never starts would leave an
    // invisible display with no timeout armed.
    struct Outcome {
        bool decided = false;
    };
    // Shared by the copies of `decide` in the timer and in the start callback, so the first
    // outcome wins. If the bound expires at 5 s and the capture reports success at 6 s, the second
    // call returns at once.
    auto outcome = std::make_shared<Outcome>();
    auto decide = [this, owner = context_.owner(), receiver, session, generation, descriptor, task,
                   outcome](const std::optional<std::string>& failure) {
        if (outcome->decided) return;
        outcome->decided = true;
        task->setTimer({});
        auto alive = owner.lock();
        auto current = session.lock();
        // A cancelled or detached attempt skips the result but still reaches finish() below, so
        // whoever waits for the task is released.
        if (alive && current && !task->isCancelled()) {
            streamStarted(receiver, current, generation, descriptor, failure);
        }
        task->finish();
    };
    MainActor& actor = context_.mainActor();
    task->setTimer(actor.postDelayed(VideoStreamController::kCaptureStartBound, [decide, session] {
        // The hanging session is told to stop before the failure is handled, because handling it
        // may detach the session. The weak pointer keeps the timer from prolonging the session's
        // life.
        if (auto hanging = session.lock()) hanging->stop([] {});
        decide(std::string(kCaptureStartTimeout));
    }));
    started->start([&actor, decide](std::optional<Failure> failure) {
        std::optional<std::string> text;
        if (failure) text = std::move(failure->userText);
        // Posted because `decide` changes main actor state, whatever thread the session reports
        // from.
        actor.post([decide, text] { decide(text); });
    });
}

void VideoStreamFirstFrame::streamStarted(const DeviceID& receiver,
                                          const std::shared_ptr<VideoStreamSession>& s,
                                          const Uuid& generation,
                                          const ReceiverDescriptor& descriptor,
                                          const std::optional<std::string>& failure) {
    // The host may have stopped, or another session may have taken over, between the start and its
    // report.
    if (!context_.running() || !holdsSession(receiver, s)) return;
    Entry& stream = entries_[receiver];
    // Cleared before the failure path, so a rebuild begun there does not take this decided attempt
    // for a startup still under way.
    stream.startupTask = nullptr;
    VideoStreamController::Delegate& model = context_.delegate();
    VideoStreamController::Services& services = context_.services();

    if (failure) {
        if (delegate_.applyStreamSettingRollback(receiver)) {
            // The restored settings are a change of their own: what bound
            // itself to the failed ones stops, as for any other change.
            model.handleDisplayConfigurationChange(receiver, descriptor);
            context_.setStatusMessage(descriptor.name + "의 새 화면 설정으로 캡처를 " +
                                      "시작하지 못해 이전 설정으로 한 번 복구합니다: " + *failure);
        } else {
            // Reached when no fallback was applied, including when the fallback's own start fails
            // after it has been used up.
            model.cleanupReceiver(receiver, "화면 캡처 시작 실패: " + *failure);
        }
        return;
    }

    // The capture runs: the calibrated placement is settled and the mode is
    // the record's. The settings become known-good only once the receiver
    // shows the picture (activation), so a mode it cannot show keeps the
    // fallback.
    const PendingReceiver* pending = context_.record(receiver);
    const auto shown = context_.row(receiver);
    if (pending && pending->descriptor && shown) {
        try {
            services.layout.finishCalibrationLayoutTransaction(
                receiver, shown->mode,
                DisplaySize{pending->descriptor->capabilities.nativeWidth,
                            pending->descriptor->capabilities.nativeHeight});
        } catch (const std::exception& error) {
            // Returns before the generation is committed, so a stream whose layout could not be
            // settled cannot activate.
            model.cleanupReceiver(
                receiver, "새 화면 구성 뒤 안전한 재배치에 실패했습니다: " + userErrorText(error));
            return;
        }
        // Rebuilds work from the record, so it takes over the mode the row really shows.
        model.updatePending(
            receiver, [&](PendingReceiver& pending) { pending.selectedDisplayMode = shown->mode; });
    }
    // One of the two halves activation needs; the other is the receiver's confirmation. They may
    // come in either order, and the one that comes second activates the stream.
    stream.committedGeneration = generation;

    // The waiting texts are set only while the confirmation is outstanding; otherwise they would
    // overwrite those activation has just written.
    if (!activateVideoIfReady(receiver)) {
        context_.updateConnectedDisplayStatus(receiver, "첫 화면 확인 중");
        context_.setStatusMessage(descriptor.name + "의 첫 화면 표시를 확인하는 중입니다.");
    }
    services.cursorInput.setupCursorChannel(receiver);
    // A refused cursor channel ends the receiver's session here and now.
    if (!holdsSession(receiver, s)) return;
    services.cursorInput.sendCursorOverlayConfiguration(receiver);
    services.cursorInput.setCapturedCursorReceiver(std::nullopt, true);
    model.refreshCurrentPointer();
    // Armed only now, so the receiver's 5 s count from the running capture. With up to 5 s for the
    // capture start, an unconfirmed display can last about 10 s in all.
    armFirstFrameTimeout(receiver, s, generation);
    delegate_.scheduleDisplayTopologyCaptureRefresh();
}

// Called from both the confirmation and the capture start, and harmless to repeat. True means the
// stream is active, whether by this call or an earlier one.
bool VideoStreamFirstFrame::activateVideoIfReady(const DeviceID& receiver) {
    auto found = entries_.find(receiver);
    if (found == entries_.end()) return false;
    Entry& stream = found->second;
    const auto shown = context_.row(receiver);
    // The session generation must exist before the two are compared, since two empty optionals
    // would count as equal.
    if (!stream.ready || !stream.session || !stream.sessionGeneration ||
        stream.committedGeneration != stream.sessionGeneration || !shown) {
        return false;
    }
    if (stream.activated) return true;
    // Set before the calls out to the model, so a nested call returns early and does not announce
    // the stream twice.
    stream.activated = true;

    // The receiver shows the picture: these settings work.
    if (const PendingReceiver* pending = context_.record(receiver);
        pending && pending->descriptor) {
        // Replaces the known-good settings with the quality from the record and the mode from the
        // row. Without a record or descriptor this is skipped and activation still goes on.
        settings_.confirm(
            receiver,
            KnownGoodStreamSettings{pending->qualityProfile, shown->mode,
                                    DisplaySize{pending->descriptor->capabilities.nativeWidth,
                                                pending->descriptor->capabilities.nativeHeight}});
    }
    VideoStreamController::Delegate& model = context_.delegate();
    model.markRoleReady(receiver, DeviceSessionRoles::display);
    const bool mirrored = shown->presentationMode == DisplayPresentationMode::mirrored;
    context_.updateConnectedDisplayStatus(
        receiver, mirrored ? "컴퓨터 주 화면 미러링 중" : "확장 화면 사용 중");
    // A mirrored screen does not refresh the input grants here; only an extended one does.
    if (!mirrored) model.refreshRemoteInputGrants();
    context_.setStatusMessage(shown->name + "의 첫 화면과 입력 경로를 확인했습니다.");
    return true;
}

void VideoStreamFirstFrame::armFirstFrameTimeout(const DeviceID& receiver,
                                                 const WeakSession& session,
                                                 const Uuid& generation) {
    Entry& stream = entries_[receiver];
    // The confirmation came before the capture start was reported, so there is nothing left to
    // wait for.
    if (stream.ready) return;
    if (stream.firstFrameTimeout) stream.firstFrameTimeout->cancel();
    auto task = StreamTask::make();
    stream.firstFrameTimeout = task;
    task->setTimer(context_.mainActor().postDelayed(
        VideoStreamController::kFirstFrameTimeout,
        [this, owner = context_.owner(), receiver, session, generation, task] {
            // Covers a timer callback that was already on its way when the task was cancelled.
            if (task->isCancelled()) return;
            if (auto alive = owner.lock()) {
                closeDisplayAfterFirstFrameTimeout(receiver, session, generation);
            }
            task->finish();
        }));
}

void VideoStreamFirstFrame::closeDisplayAfterFirstFrameTimeout(const DeviceID& receiver,
                                                               const WeakSession& session,
                                                               const Uuid& generation) {
    auto s = session.lock();
    if (!s || !context_.running() || !holdsSession(receiver, s)) return;
    Entry& stream = entries_[receiver];
    // Checked again at expiry: the same receiver may by now run a newer stream or have confirmed
    // this one.
    if (stream.sessionGeneration != generation || stream.ready) return;
    // This task is the one running, so it is dropped from the entry before the cleanup can cancel
    // it.
    stream.firstFrameTimeout = nullptr;
    // Comes before the cleanup, so automatic reconnection is already off when the receiver's
    // session ends and does not bring back the same unseen display.
    context_.delegate().suppressAutomaticReconnect(receiver);
    context_.delegate().cleanupReceiver(receiver, kFirstFrameTimeoutReason);
}

void VideoStreamFirstFrame::handleStreamSessionError(const std::string& error,
                                                     const DeviceID& receiver,
                                                     const WeakSession& session,
                                                     const Uuid& generation) {
    auto s = session.lock();
    // Errors are posted, so one may arrive after its session was detached or replaced; it must not
    // end the receiver's new stream.
    if (!s || !holdsSession(receiver, s)) return;
    // The pointer alone is not enough: a session attached a second time keeps its address but gets
    // a new generation.
    if (entries_[receiver].sessionGeneration != generation) return;
    // Unlike a failed capture start, an error the session raises itself tries no fallback settings
    // and ends the connection directly.
    context_.delegate().cleanupReceiver(receiver, "영상 전송 오류: " + error);
}

}  // namespace quorvel
