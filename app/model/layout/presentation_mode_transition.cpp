// A receiver's display as an extension of the computer or as a mirror of its
// main display: the switch moves only what the receiver's running stream
// captures, one cancellable attempt per receiver. Each continuation acts only
// while its attempt is still the receiver's, its task was not cancelled and
// the receiver's session is the same object; otherwise it puts the previous
// capture back and ends without a word.
#include "app/model/layout/presentation_mode_transition.hpp"

#include "app/model/connection/host_app_error.hpp"
#include "app/model/host_display_topology_error.hpp"
#include "app/model/layout/display_layout_refresh.hpp"
#include "app/model/layout/display_rows.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

namespace {

// Every refresh of a switch and of its rollbacks.
const StreamLayoutRefresh kPresentationRefresh{false, true, false, false, std::nullopt};

}  // namespace

// The aliasing constructor shares the owner's reference count but points at this object. Locking
// weakSelf_ therefore keeps the whole owner alive, and the lock fails once the owner is gone.
// Before this call every lock fails and a posted switch would end at once.
void PresentationModeTransition::bindOwner(const std::shared_ptr<void>& owner) {
    weakSelf_ = std::shared_ptr<PresentationModeTransition>(owner, this);
}

bool PresentationModeTransition::hasPresentationModeTransition(const DeviceID& receiver) const {
    return presentationTransitions_.contains(receiver);
}

std::shared_ptr<VideoStreamSession> PresentationModeTransition::streamSession(
    const DeviceID& receiver) const {
    return presentation_.streamSession(receiver);
}

// Refuses or records the request here and leaves the switch itself to a posted task. Most refusals
// explain themselves in the status line; an unknown receiver, a mode already in use and a missing
// session end silently.
void PresentationModeTransition::changePresentationMode(const DeviceID& receiver,
                                                        DisplayPresentationMode mode) {
    if (presentation_.speakerTestActive())
        return rows_.setStatusMessage("스피커 시험이 끝난 뒤 표시 방식을 변경하세요.");
    if (presentation_.cameraCalibrationActive())
        return rows_.setStatusMessage("화면 보정이 끝난 뒤 표시 방식을 변경하세요.");
    if (!presentation_.streamSettledForPresentation(receiver))
        return rows_.setStatusMessage("화면 방향과 해상도 준비가 끝난 뒤 표시 방식을 변경하세요.");
    const ConnectedDisplaySummary* row = rows_.find(receiver);
    if (row == nullptr || row->presentationMode == mode) return;
    const std::shared_ptr<VideoStreamSession> session = streamSession(receiver);
    if (!session) return;
    if (presentationTransitions_.contains(receiver))
        return rows_.setStatusMessage("이 화면의 표시 방식을 변경하는 중입니다.");

    presentation_.reconcileRemoteInputGrants();
    // finishPresentationModeTransition lifts this pause, provided it still finds this attempt's
    // entry.
    presentation_.setCaptureTuningPaused(receiver, true);
    rows_.setStatus(receiver, mode == DisplayPresentationMode::mirrored ? "미러링 준비 중"
                                                                        : "확장 화면 복원 중");
    // Tells attempts of the same receiver apart. If one is cancelled and another starts, late
    // callbacks of the first find a different generation in the map and know they are stale.
    const Uuid generation = Uuid::random();
    auto task = StreamTask::make();
    // The entry goes in before the task is posted, so a second request arriving in between is
    // refused instead of starting a parallel switch.
    presentationTransitions_[receiver] = PresentationTransition{generation, task};
    // The session is held weakly while the task waits, so a queued attempt does not keep a closed
    // session alive.
    services_.mainActor.post(
        [weak = weakSelf_, weakSession = std::weak_ptr(session), receiver, generation, mode, task] {
            auto self = weak.lock();
            auto current = weakSession.lock();
            // The receiver's clean-up removes the entries of an attempt that
            // never ran.
            if (!self || !current || task->isCancelled()) return task->finish();
            self->runPresentationModeTransition(receiver, current, generation, mode, task);
        });
}

// Builds the one completion that both directions report to, then starts the requested direction.
// The steps after this run in callbacks, so `done` carries all it needs by value and reaches this
// object through a weak pointer.
void PresentationModeTransition::runPresentationModeTransition(
    const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& session,
    const Uuid& generation, DisplayPresentationMode mode, const StreamTaskPointer& task) {
    TransitionDone done = [weak = weakSelf_, receiver, generation, mode, task](
                              std::optional<Failure> failure, bool overtaken) {
        auto self = weak.lock();
        if (self) {
            // A failure of an attempt that was cancelled meanwhile (the
            // receiver left, the host stops) is no failure to report.
            auto current = self->presentationTransitions_.find(receiver);
            // Checked again here because a step that reports a failure has not looked at
            // isOvertaken, and the attempt may have been replaced while that step was running.
            if (task->isCancelled() || current == self->presentationTransitions_.end() ||
                current->second.generation != generation)
                overtaken = true;
            if (overtaken) {
                self->finishPresentationModeTransition(receiver, generation, std::nullopt);
            } else if (failure) {
                // The failure is reported while the entry still exists; the finish call then gets
                // no mode, so it removes the entry and lifts the pause without issuing a grant or
                // scheduling a capture refresh.
                self->failPresentationModeTransition(receiver, mode, *failure);
                self->finishPresentationModeTransition(receiver, generation, std::nullopt);
            } else {
                self->finishPresentationModeTransition(receiver, generation, mode);
            }
        }
        // Runs even when the owner is gone, so that nobody waiting on the task is left hanging.
        task->finish();
    };
    try {
        if (mode == DisplayPresentationMode::mirrored) {
            mirrorMainDisplay(receiver, session, generation, task, done);
        } else {
            restoreExtendedDisplay(receiver, session, generation, task, done);
        }
    } catch (...) {
        // Catches what the first steps throw before any callback is pending, such as an unreadable
        // main display or a missing descriptor. Without it the entry would stay and block later
        // switches of this receiver.
        done(Failure::ofException(std::current_exception()), false);
    }
}

// The session is compared by identity: a receiver that reconnected has a new session object, so
// the old attempt is overtaken even if its generation still matches. A null session counts as
// overtaken too.
bool PresentationModeTransition::isOvertaken(const DeviceID& receiver,
                                             const std::shared_ptr<VideoStreamSession>& session,
                                             const Uuid& generation,
                                             const StreamTaskPointer& task) const {
    auto found = presentationTransitions_.find(receiver);
    return task->isCancelled() || found == presentationTransitions_.end() ||
           found->second.generation != generation || !session || streamSession(receiver) != session;
}

// Reads the topology anew on each call, since the main display can change while a switch is under
// way. A receiver's display is refused as a source because a mirror has to show a real monitor.
std::uint32_t PresentationModeTransition::mainDisplayForCapture() const {
    const DisplayTopologyReading reading = refresh_.readTopology();
    if (reading.enumerationFailed())
        throw HostDisplayTopologyError::enumerationFailed(reading.failureCode);
    if (DisplayTopologySnapshot::isVirtualDisplayMainDisplay(reading, refresh_.managedDisplays()))
        throw HostDisplayTopologyError::managedVirtualDisplayIsPrimary();
    if (!reading.mainDisplayID)
        throw HostAppError(HostAppErrorCase::physicalMirrorSourceUnavailable);
    return *reading.mainDisplayID;
}

// Never throws: a refresh that undoes a step reports nothing of its own.
void PresentationModeTransition::refreshQuietly() {
    try {
        refresh_.refresh(kPresentationRefresh);
    } catch (const std::exception&) {
    }
}

// The session's completion may arrive outside the main actor, so it does nothing but post; the
// weak pointers are locked and the maps read in the posted part. The actor is captured by
// reference because it must be reachable before this object is known to be alive.
void PresentationModeTransition::switchCapture(const DeviceID& receiver,
                                               const std::shared_ptr<VideoStreamSession>& session,
                                               const Uuid& generation,
                                               const StreamTaskPointer& task, std::uint32_t display,
                                               SwitchContinuation then) {
    MainActor& actor = services_.mainActor;
    session->switchCaptureDisplay(
        display, [weak = weakSelf_, &actor, weakSession = std::weak_ptr(session), receiver,
                  generation, task, then = std::move(then)](std::optional<Failure> failure) {
            actor.post([weak, weakSession, receiver, generation, task, then,
                        failure = std::move(failure)] {
                auto self = weak.lock();
                if (!self) return task->finish();
                // With a failure, `overtaken` stays false and is not evaluated. Continuations must
                // therefore test `failure` first and leave the stale check for that case to
                // `done`.
                SwitchOutcome outcome{std::move(failure), weakSession.lock(), false};
                if (!outcome.failure)
                    outcome.overtaken =
                        self->isOvertaken(receiver, outcome.current, generation, task);
                then(*self, std::move(outcome));
            });
        });
}

// The result of the switch is dropped on purpose: `after` does the remaining clean-up and ends the
// attempt, so it has to run after a failed switch as well.
void PresentationModeTransition::switchBack(VideoStreamSession& current, std::uint32_t display,
                                            std::function<void()> after) {
    MainActor& actor = services_.mainActor;
    current.switchCaptureDisplay(
        display, [&actor, after = std::move(after)](std::optional<Failure>) { actor.post(after); });
}

void PresentationModeTransition::mirrorMainDisplay(
    const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& session,
    const Uuid& generation, const StreamTaskPointer& task, const TransitionDone& done) {
    // Read before anything is changed, so a throw here leaves the stream on its current capture.
    const std::uint32_t mainDisplay = mainDisplayForCapture();
    // Remembered now, because the managed displays may differ by the time the switch reports back.
    // It stays empty if the receiver has no virtual display, and then there is nothing to return
    // to or release.
    std::optional<std::uint32_t> previous;
    if (auto found = refresh_.managedDisplays().find(receiver);
        found != refresh_.managedDisplays().end())
        previous = found->second.displayID;
    switchCapture(
        receiver, session, generation, task, mainDisplay,
        [receiver, previous, done](PresentationModeTransition& self, SwitchOutcome outcome) {
            if (outcome.failure) return done(outcome.failure, false);
            if (outcome.overtaken) {
                // The virtual display was kept until now: the
                // capture goes back to it.
                if (!outcome.current || !previous) return done(std::nullopt, true);
                return self.switchBack(*outcome.current, *previous,
                                       [done] { done(std::nullopt, true); });
            }
            self.commitMirror(receiver, previous);
            done(std::nullopt, false);
        });
}

// Runs once the stream captures the main display. From here on the switch counts as done: if the
// refresh fails, the status line says so but mirroring stays and the caller still reports success.
void PresentationModeTransition::commitMirror(const DeviceID& receiver,
                                              const std::optional<std::uint32_t>& previous) {
    rows_.edit(receiver, [](ConnectedDisplaySummary& r) {
        r.presentationMode = DisplayPresentationMode::mirrored;
    });
    rows_.setStatus(receiver, "컴퓨터 주 화면 미러링 중");
    presentation_.sendCursorOverlayConfiguration(receiver);
    // Released only after the capture has moved away; earlier, the running stream would lose its
    // source and an overtaken attempt could not go back.
    if (previous && services_.displays) services_.displays->releaseDisplay(receiver, previous);
    try {
        refresh_.refresh(kPresentationRefresh);
    } catch (const std::exception& error) {
        rows_.setStatusMessage("미러링은 시작했지만 다른 확장 화면 재배치에 실패했습니다: " +
                               userErrorText(error));
        return;
    }
    rows_.setStatusMessage(rows_.name(receiver) +
                           "에서 컴퓨터 주 화면을 미러링합니다. 개인정보 보호를 위해 수신기 "
                           "터치·키보드는 확장 모드까지 잠깁니다.");
}

// A mirrored receiver has given up its virtual display, so a new one is created first and
// extendOnto moves the capture to it. Missing prerequisites throw, and the caller turns that into
// a failure.
void PresentationModeTransition::restoreExtendedDisplay(
    const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& session,
    const Uuid& generation, const StreamTaskPointer& task, const TransitionDone& done) {
    const auto descriptor = presentation_.receiverDescriptor(receiver);
    const ConnectedDisplaySummary* row = rows_.find(receiver);
    if (!descriptor || row == nullptr || services_.displays == nullptr)
        throw HostAppError(HostAppErrorCase::presentationSurfaceUnavailable);
    services_.displays->createDisplay(
        *descriptor, row->mode, 220,
        [weak = weakSelf_, weakSession = std::weak_ptr(session), receiver, generation, task,
         done](VirtualDisplayCreationResult result) {
            auto self = weak.lock();
            if (!self) return task->finish();
            if (const auto* failure = std::get_if<VirtualDisplayError>(&result))
                return done(Failure::ofException(*failure, "VirtualDisplayError",
                                                 static_cast<int>(failure->errorCase())),
                            false);
            const std::uint32_t created = std::get<ManagedVirtualDisplay>(result).displayID;
            // The session may be gone by now and the pointer null. extendOnto is called all the
            // same, because the new display has to be released.
            self->extendOnto(receiver, weakSession.lock(), generation, task, done, created);
        });
}

// Places the new display in the arrangement before the capture moves onto it. From here the
// attempt owns that display: the failed and overtaken endings release it and refresh again, so
// that no empty space stays behind in the layout.
void PresentationModeTransition::extendOnto(const DeviceID& receiver,
                                            const std::shared_ptr<VideoStreamSession>& session,
                                            const Uuid& generation, const StreamTaskPointer& task,
                                            const TransitionDone& done, std::uint32_t created) {
    // May capture `this` because it is called only before this function returns. The similar
    // `drop` below runs later and goes through the weak pointer instead.
    auto dropCreated = [this, receiver, created] {
        if (services_.displays) services_.displays->releaseDisplay(receiver, created);
        refreshQuietly();
    };
    try {
        refresh_.refresh(kPresentationRefresh);
    } catch (...) {
        // Taken before the clean-up, so the reported error is the one that stopped the refresh and
        // not something the undo ran into.
        Failure failure = Failure::ofException(std::current_exception());
        dropCreated();
        return done(std::move(failure), false);
    }
    if (!session) {
        dropCreated();
        return done(std::nullopt, true);
    }
    switchCapture(
        receiver, session, generation, task, created,
        [receiver, created, done](PresentationModeTransition& self, SwitchOutcome outcome) {
            auto drop = [weak = self.weakSelf_, receiver, created] {
                auto alive = weak.lock();
                if (!alive) return;
                if (alive->services_.displays)
                    alive->services_.displays->releaseDisplay(receiver, created);
                alive->refreshQuietly();
            };
            // A failed switch needs no switch back; the new display is simply dropped.
            if (outcome.failure) {
                drop();
                return done(outcome.failure, false);
            }
            if (outcome.overtaken) {
                // The way back leads to the main display of this moment. If it cannot be read, or
                // is itself a receiver's display, the value stays empty and the new display is
                // dropped without moving the capture.
                std::optional<std::uint32_t> mainDisplay;
                try {
                    mainDisplay = self.mainDisplayForCapture();
                } catch (const std::exception&) {
                }
                if (!outcome.current || !mainDisplay) {
                    drop();
                    return done(std::nullopt, true);
                }
                // The display is dropped after the switch back has reported, so it is not taken
                // away while the stream still captures it.
                return self.switchBack(*outcome.current, *mainDisplay, [drop, done] {
                    drop();
                    done(std::nullopt, true);
                });
            }
            self.commitRestore(receiver);
            done(std::nullopt, false);
        });
}

// Needs no refresh of its own, since extendOnto has already arranged the new display. The row says
// mirrored until this point, so an attempt that ends earlier leaves it unchanged.
void PresentationModeTransition::commitRestore(const DeviceID& receiver) {
    rows_.edit(receiver, [](ConnectedDisplaySummary& r) {
        r.presentationMode = DisplayPresentationMode::extended;
    });
    rows_.setStatus(receiver, "확장 화면 사용 중");
    presentation_.sendCursorOverlayConfiguration(receiver);
    rows_.setStatusMessage(rows_.name(receiver) + "을 독립 확장 화면으로 복원했습니다.");
}

// `mode` is the mode that was asked for, not the one in force. The row still holds the previous
// mode, and the input grant is set to match that one.
void PresentationModeTransition::failPresentationModeTransition(const DeviceID& receiver,
                                                                DisplayPresentationMode mode,
                                                                const Failure& failure) {
    rows_.setStatus(receiver, "표시 방식 변경 실패");
    rows_.setStatusMessage("표시 방식을 변경하지 못했습니다: " + failure.userText);
    if (mode == DisplayPresentationMode::mirrored) {
        // Still extended: the receiver may drive its display again.
        presentation_.issueInputGrant(receiver);
    } else {
        // Still mirrored: the receiver must not control the computer's main display.
        presentation_.revokeInputGrantWithNotice(receiver);
    }
}

// Ends an attempt in the map. Without an outcome it just removes the entry and resumes capture
// tuning; with one it also schedules a capture refresh, and a switch to extended gives the
// receiver its input back. A switch to mirrored issues no grant.
void PresentationModeTransition::finishPresentationModeTransition(
    const DeviceID& receiver, const Uuid& generation,
    std::optional<DisplayPresentationMode> outcome) {
    auto found = presentationTransitions_.find(receiver);
    // A stale attempt leaves a newer one alone.
    if (found == presentationTransitions_.end() || found->second.generation != generation) return;
    presentationTransitions_.erase(found);
    presentation_.setCaptureTuningPaused(receiver, false);
    if (!outcome) return;
    if (*outcome == DisplayPresentationMode::extended) presentation_.issueInputGrant(receiver);
    delegate_.scheduleDisplayTopologyCaptureRefresh();
}

void PresentationModeTransition::cancelAll() {
    // The map is emptied before the first cancel, so a continuation that runs from then on finds
    // no entry and treats itself as overtaken. The explicit clear is there because a moved-from
    // map is not guaranteed to be empty.
    auto transitions = std::move(presentationTransitions_);
    presentationTransitions_.clear();
    for (auto& [receiver, transition] : transitions) transition.task->cancel();
}

// Does not undo anything itself. A capture switch in progress runs to its callback, which sees the
// missing entry or the cancelled task and moves the capture back.
void PresentationModeTransition::cancelPresentationModeTransition(const DeviceID& receiver) {
    auto found = presentationTransitions_.find(receiver);
    if (found == presentationTransitions_.end()) return;
    // Copied first, because erasing the entry destroys the pointer it holds.
    const StreamTaskPointer task = found->second.task;
    presentationTransitions_.erase(found);
    task->cancel();
}

}  // namespace quorvel
