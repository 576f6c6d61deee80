// A receiver's display as an extension of the computer or as a mirror of its
// main display: the switch moves only what the receiver's running stream
// captures, one cancellable attempt per receiver. Each continuation acts only
// while its attempt is still the receiver's, its task was not cancelled and
// the receiver's session is the same object; otherwise it puts the previous
// capture back and ends without a word.
#include <exception>

#include "app/model/connection/host_app_error.hpp"
#include "app/model/host_display_topology_error.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

namespace {

// Every refresh of a switch and of its rollbacks.
const StreamLayoutRefresh kPresentationRefresh{false, true, false, false, std::nullopt};

}  // namespace

void DisplayLayoutController::updateConnectedDisplayStatus(const DeviceID& receiver,
                                                           const std::string& text) {
    const ConnectedDisplaySummary* row = findRow(receiver);
    if (row == nullptr || row->status == text) return;
    editRow(receiver, [&](ConnectedDisplaySummary& r) { r.status = text; });
}

bool DisplayLayoutController::hasPresentationModeTransition(const DeviceID& receiver) const {
    return presentationTransitions_.contains(receiver);
}

std::shared_ptr<VideoStreamSession> DisplayLayoutController::streamSession(
    const DeviceID& receiver) const {
    return presentation_.streamSession(receiver);
}

void DisplayLayoutController::changePresentationMode(const DeviceID& receiver,
                                                     DisplayPresentationMode mode) {
    if (presentation_.speakerTestActive())
        return setStatusMessage("스피커 시험이 끝난 뒤 표시 방식을 변경하세요.");
    if (presentation_.cameraCalibrationActive())
        return setStatusMessage("화면 보정이 끝난 뒤 표시 방식을 변경하세요.");
    if (!presentation_.streamSettledForPresentation(receiver))
        return setStatusMessage("화면 방향과 해상도 준비가 끝난 뒤 표시 방식을 변경하세요.");
    const ConnectedDisplaySummary* row = findRow(receiver);
    if (row == nullptr || row->presentationMode == mode) return;
    const std::shared_ptr<VideoStreamSession> session = streamSession(receiver);
    if (!session) return;
    if (presentationTransitions_.contains(receiver))
        return setStatusMessage("이 화면의 표시 방식을 변경하는 중입니다.");

    presentation_.reconcileRemoteInputGrants();
    presentation_.setCaptureTuningPaused(receiver, true);
    updateConnectedDisplayStatus(receiver, mode == DisplayPresentationMode::mirrored
                                               ? "미러링 준비 중"
                                               : "확장 화면 복원 중");
    const Uuid generation = Uuid::random();
    auto task = StreamTask::make();
    presentationTransitions_[receiver] = PresentationTransition{generation, task};
    services_.mainActor.post([weak = weak_from_this(), weakSession = std::weak_ptr(session),
                              receiver, generation, mode, task] {
        auto self = weak.lock();
        auto current = weakSession.lock();
        // The receiver's clean-up removes the entries of an attempt that
        // never ran.
        if (!self || !current || task->isCancelled()) return task->finish();
        self->runPresentationModeTransition(receiver, current, generation, mode, task);
    });
}

void DisplayLayoutController::runPresentationModeTransition(
    const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& session,
    const Uuid& generation, DisplayPresentationMode mode, const StreamTaskPointer& task) {
    TransitionDone done = [weak = weak_from_this(), receiver, generation, mode, task](
                              std::exception_ptr error, bool overtaken) {
        auto self = weak.lock();
        if (self) {
            // A failure of an attempt that was cancelled meanwhile (the
            // receiver left, the host stops) is no failure to report.
            auto current = self->presentationTransitions_.find(receiver);
            if (task->isCancelled() || current == self->presentationTransitions_.end() ||
                current->second.generation != generation)
                overtaken = true;
            if (overtaken) {
                self->finishPresentationModeTransition(receiver, generation, std::nullopt);
            } else if (error) {
                self->failPresentationModeTransition(receiver, mode, error);
                self->finishPresentationModeTransition(receiver, generation, std::nullopt);
            } else {
                self->finishPresentationModeTransition(receiver, generation, mode);
            }
        }
        task->finish();
    };
    try {
        if (mode == DisplayPresentationMode::mirrored) {
            mirrorMainDisplay(receiver, session, generation, task, done);
        } else {
            restoreExtendedDisplay(receiver, session, generation, task, done);
        }
    } catch (...) {
        done(std::current_exception(), false);
    }
}

bool DisplayLayoutController::isOvertaken(const DeviceID& receiver,
                                          const std::shared_ptr<VideoStreamSession>& session,
                                          const Uuid& generation,
                                          const StreamTaskPointer& task) const {
    auto found = presentationTransitions_.find(receiver);
    return task->isCancelled() || found == presentationTransitions_.end() ||
           found->second.generation != generation || !session || streamSession(receiver) != session;
}

std::uint32_t DisplayLayoutController::mainDisplayForCapture() const {
    const DisplayTopologyReading reading = readTopology();
    if (reading.enumerationFailed())
        throw HostDisplayTopologyError::enumerationFailed(reading.failureCode);
    if (DisplayTopologySnapshot::isVirtualDisplayMainDisplay(reading, managedDisplays()))
        throw HostDisplayTopologyError::managedVirtualDisplayIsPrimary();
    if (!reading.mainDisplayID)
        throw HostAppError(HostAppErrorCase::physicalMirrorSourceUnavailable);
    return *reading.mainDisplayID;
}

// Never throws: a refresh that undoes a step reports nothing of its own.
void DisplayLayoutController::refreshQuietly() {
    try {
        refreshDisplayLayout(kPresentationRefresh);
    } catch (const std::exception&) {
    }
}

void DisplayLayoutController::mirrorMainDisplay(const DeviceID& receiver,
                                                const std::shared_ptr<VideoStreamSession>& session,
                                                const Uuid& generation,
                                                const StreamTaskPointer& task,
                                                const TransitionDone& done) {
    const std::uint32_t mainDisplay = mainDisplayForCapture();
    std::optional<std::uint32_t> previous;
    if (auto found = managedDisplays().find(receiver); found != managedDisplays().end())
        previous = found->second.displayID;
    MainActor& actor = services_.mainActor;
    session->switchCaptureDisplay(mainDisplay, [weak = weak_from_this(), &actor,
                                                weakSession = std::weak_ptr(session), receiver,
                                                generation, task, previous,
                                                done](std::exception_ptr error) {
        actor.post([weak, &actor, weakSession, receiver, generation, task, previous, done, error] {
            auto self = weak.lock();
            if (!self) return task->finish();
            if (error) return done(error, false);
            auto current = weakSession.lock();
            if (self->isOvertaken(receiver, current, generation, task)) {
                // The virtual display was kept until now: the capture goes
                // back to it.
                if (!current || !previous) return done(nullptr, true);
                current->switchCaptureDisplay(*previous, [&actor, done](std::exception_ptr) {
                    actor.post([done] { done(nullptr, true); });
                });
                return;
            }
            self->commitMirror(receiver, previous);
            done(nullptr, false);
        });
    });
}

void DisplayLayoutController::commitMirror(const DeviceID& receiver,
                                           const std::optional<std::uint32_t>& previous) {
    editRow(receiver, [](ConnectedDisplaySummary& r) {
        r.presentationMode = DisplayPresentationMode::mirrored;
    });
    updateConnectedDisplayStatus(receiver, "컴퓨터 주 화면 미러링 중");
    presentation_.sendCursorOverlayConfiguration(receiver);
    if (previous && services_.displays) services_.displays->releaseDisplay(receiver, previous);
    try {
        refreshDisplayLayout(kPresentationRefresh);
    } catch (const std::exception& error) {
        setStatusMessage("미러링은 시작했지만 다른 확장 화면 재배치에 실패했습니다: " +
                         userErrorText(error));
        return;
    }
    setStatusMessage(displayName(receiver) +
                     "에서 컴퓨터 주 화면을 미러링합니다. 개인정보 보호를 위해 수신기 "
                     "터치·키보드는 확장 모드까지 잠깁니다.");
}

void DisplayLayoutController::restoreExtendedDisplay(
    const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& session,
    const Uuid& generation, const StreamTaskPointer& task, const TransitionDone& done) {
    const auto descriptor = presentation_.receiverDescriptor(receiver);
    const ConnectedDisplaySummary* row = findRow(receiver);
    if (!descriptor || row == nullptr || services_.displays == nullptr)
        throw HostAppError(HostAppErrorCase::presentationSurfaceUnavailable);
    services_.displays->createDisplay(
        *descriptor, row->mode, 220,
        [weak = weak_from_this(), weakSession = std::weak_ptr(session), receiver, generation, task,
         done](VirtualDisplayCreationResult result) {
            auto self = weak.lock();
            if (!self) return task->finish();
            if (const auto* failure = std::get_if<VirtualDisplayError>(&result))
                return done(std::make_exception_ptr(*failure), false);
            const std::uint32_t created = std::get<ManagedVirtualDisplay>(result).displayID;
            self->extendOnto(receiver, weakSession.lock(), generation, task, done, created);
        });
}

void DisplayLayoutController::extendOnto(const DeviceID& receiver,
                                         const std::shared_ptr<VideoStreamSession>& session,
                                         const Uuid& generation, const StreamTaskPointer& task,
                                         const TransitionDone& done, std::uint32_t created) {
    auto dropCreated = [this, receiver, created] {
        if (services_.displays) services_.displays->releaseDisplay(receiver, created);
        refreshQuietly();
    };
    try {
        refreshDisplayLayout(kPresentationRefresh);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        dropCreated();
        return done(error, false);
    }
    if (!session) {
        dropCreated();
        return done(nullptr, true);
    }
    MainActor& actor = services_.mainActor;
    session->switchCaptureDisplay(created, [weak = weak_from_this(), &actor,
                                            weakSession = std::weak_ptr(session), receiver,
                                            generation, task, done,
                                            created](std::exception_ptr error) {
        actor.post([weak, &actor, weakSession, receiver, generation, task, done, created, error] {
            auto self = weak.lock();
            if (!self) return task->finish();
            auto drop = [weak, receiver, created] {
                auto alive = weak.lock();
                if (!alive) return;
                if (alive->services_.displays)
                    alive->services_.displays->releaseDisplay(receiver, created);
                alive->refreshQuietly();
            };
            if (error) {
                drop();
                return done(error, false);
            }
            auto current = weakSession.lock();
            if (self->isOvertaken(receiver, current, generation, task)) {
                std::optional<std::uint32_t> mainDisplay;
                try {
                    mainDisplay = self->mainDisplayForCapture();
                } catch (const std::exception&) {
                }
                if (!current || !mainDisplay) {
                    drop();
                    return done(nullptr, true);
                }
                current->switchCaptureDisplay(*mainDisplay,
                                              [&actor, drop, done](std::exception_ptr) {
                                                  actor.post([drop, done] {
                                                      drop();
                                                      done(nullptr, true);
                                                  });
                                              });
                return;
            }
            self->commitRestore(receiver);
            done(nullptr, false);
        });
    });
}

void DisplayLayoutController::commitRestore(const DeviceID& receiver) {
    editRow(receiver, [](ConnectedDisplaySummary& r) {
        r.presentationMode = DisplayPresentationMode::extended;
    });
    updateConnectedDisplayStatus(receiver, "확장 화면 사용 중");
    presentation_.sendCursorOverlayConfiguration(receiver);
    setStatusMessage(displayName(receiver) + "을 독립 확장 화면으로 복원했습니다.");
}

void DisplayLayoutController::failPresentationModeTransition(const DeviceID& receiver,
                                                             DisplayPresentationMode mode,
                                                             const std::exception_ptr& error) {
    updateConnectedDisplayStatus(receiver, "표시 방식 변경 실패");
    setStatusMessage("표시 방식을 변경하지 못했습니다: " + userErrorText(error));
    if (mode == DisplayPresentationMode::mirrored) {
        // Still extended: the receiver may drive its display again.
        presentation_.issueInputGrant(receiver);
    } else {
        presentation_.revokeInputGrantWithNotice(receiver);
    }
}

void DisplayLayoutController::finishPresentationModeTransition(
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

void DisplayLayoutController::cancelPresentationModeTransition(const DeviceID& receiver) {
    auto found = presentationTransitions_.find(receiver);
    if (found == presentationTransitions_.end()) return;
    const StreamTaskPointer task = found->second.task;
    presentationTransitions_.erase(found);
    task->cancel();
}

}  // namespace quorvel
