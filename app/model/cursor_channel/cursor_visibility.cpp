// Keeping the host's pointer out of the captured video, where the receiver
// draws it itself from its cursor channel: one short task per streaming
// receiver, retried once when the capture is busy with another change.
#include "app/model/cursor_channel/cursor_channel_controller.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/video/host_stream_session.hpp"

namespace quorvel {

// Records the receiver, then starts one task per receiver that has a stream session. Without
// `force`, a repeat of the recorded value returns before any task is touched, so the frequent
// calls from pointer motion cost nothing.
void CursorChannelController::setCapturedCursorReceiver(const std::optional<DeviceID>& receiver,
                                                        bool force) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!force && receiver == capturedReceiver_) return;
    capturedReceiver_ = receiver;
    // Every stream is treated alike, whoever is recorded.
    for (const DeviceID& streaming : delegate_.streamReceivers()) {
        const auto stream = session(streaming);
        if (!stream) continue;
        // The older task's retry has to be cancelled before its entry is overwritten below,
        // because the entry holds the only handle to it.
        cancelVisibilityTask(streaming);
        // The counter is shared by the receivers and only grows, so a number names one task. If
        // task 7 is still queued when a second change stores 8, task 7 finds 8 in the map and
        // stops.
        const std::uint64_t generation = ++lastVisibilityGeneration_;
        // Stored before the post, since the task runs only if it finds its own number here.
        visibilityTasks_[streaming] = VisibilityTask{generation, std::nullopt};
        std::weak_ptr<CursorChannelController> weak = weak_from_this();
        std::weak_ptr<VideoStreamSession> weakSession = stream;
        services_.mainActor.post([weak, streaming, weakSession, generation] {
            if (auto self = weak.lock()) {
                self->runCursorVisibilityTask(streaming, weakSession, generation, false);
            }
        });
    }
}

// One attempt at hiding the pointer in the capture. `retried` is false for the posted task and
// true for the delayed one, which makes the second attempt the last.
void CursorChannelController::runCursorVisibilityTask(
    const DeviceID& receiver, const std::weak_ptr<VideoStreamSession>& session,
    std::uint64_t generation, bool retried) {
    const auto task = visibilityTasks_.find(receiver);
    if (task == visibilityTasks_.end() || task->second.generation != generation) return;
    const auto stream = session.lock();
    if (!stream) return;
    std::weak_ptr<CursorChannelController> weak = weak_from_this();
    MainActor& actor = services_.mainActor;
    // The callback takes the main actor by reference and the controller weakly, so the session's
    // thread can post the answer without touching the controller, which may be gone by then.
    stream->updateCapturedCursorVisibility(false, [weak, &actor, receiver, session, generation,
                                                   retried](std::optional<Failure> failure) {
        // The session answers from its own thread.
        actor.post([weak, receiver, session, generation, retried, failure = std::move(failure)] {
            auto self = weak.lock();
            if (!self) return;
            // Success ends the task, and so does any failure of the second attempt; only a first
            // failure gets past this line.
            if (!failure || retried) {
                return self->finishVisibilityTask(receiver, session, generation);
            }
            if (!failure->is(HostStreamSessionErrorCase::captureTransitionInProgress)) return;
            // The entry is looked up again because a newer change may have replaced it while the
            // session was answering. Storing the retry there would overwrite the newer task's
            // handle.
            const auto task = self->visibilityTasks_.find(receiver);
            if (task == self->visibilityTasks_.end() || task->second.generation != generation) {
                return;
            }
            // Held weakly, so that a waiting retry does not keep the controller alive until its
            // delay runs out.
            std::weak_ptr<CursorChannelController> again = self;
            task->second.retry = self->services_.mainActor.postDelayed(
                kVisibilityRetry, [again, receiver, session, generation] {
                    if (auto controller = again.lock()) {
                        controller->runCursorVisibilityTask(receiver, session, generation, true);
                    }
                });
        });
    });
}

void CursorChannelController::finishVisibilityTask(const DeviceID& receiver,
                                                   const std::weak_ptr<VideoStreamSession>& session,
                                                   std::uint64_t generation) {
    const auto stream = session.lock();
    // A session replaced meanwhile leaves the entry to the new one's task.
    if (!stream || this->session(receiver) != stream) return;
    // The same session can already have a newer task, so the number is compared too before the
    // entry goes.
    const auto task = visibilityTasks_.find(receiver);
    if (task != visibilityTasks_.end() && task->second.generation == generation) {
        visibilityTasks_.erase(task);
    }
}

// Only a delayed retry can be withdrawn. A task already posted, or a call the session is still
// answering, is stopped by the missing entry: its number no longer matches anything.
void CursorChannelController::cancelVisibilityTask(const DeviceID& receiver) {
    const auto task = visibilityTasks_.find(receiver);
    if (task == visibilityTasks_.end()) return;
    if (task->second.retry) task->second.retry->cancel();
    visibilityTasks_.erase(task);
}

}  // namespace quorvel
