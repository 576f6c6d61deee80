/*
 * Gives the parts of program audio their common access to receiver records, published state,
 * messages and timed work. Each method asserts the main actor, which takes the place of a lock,
 * and delayed work checks a shared alive flag, so a late callback does not touch a destroyed
 * context.
 */
#include "app/model/program_audio/program_audio_context.hpp"

#include <utility>

#include "app/model/program_audio/program_audio_group_session.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The pointer leads into the delegate's own map, so it must not be kept across changes to that
// map.
const PendingReceiver* ProgramAudioContext::record(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services.mainActor);
    const auto& pending = delegate.pending();
    auto found = pending.find(receiver);
    return found == pending.end() ? nullptr : &found->second;
}

std::string ProgramAudioContext::name(const DeviceID& device) const {
    QUORVEL_ASSERT_ON_QUEUE(services.mainActor);
    return deviceDisplayName(state(), device);
}

void ProgramAudioContext::send(const DeviceID& receiver, ProgramAudioControl control) {
    QUORVEL_ASSERT_ON_QUEUE(services.mainActor);
    if (!record(receiver)) return;
    delegate.send(receiver,
                  ControlMessage::make<ControlMessage::Kind::programAudio>(std::move(control)));
}

void ProgramAudioContext::setStatusText(const std::string& text) {
    QUORVEL_ASSERT_ON_QUEUE(services.mainActor);
    publisher.publish([&](HostPublishedState& s) { s.programAudioStatus = text; });
}

bool ProgramAudioContext::isCurrent(const Uuid& sessionID) const {
    QUORVEL_ASSERT_ON_QUEUE(services.mainActor);
    // An empty group.sessionID equals no id, so the answer is false between sessions.
    return state().programAudioEnabled && group.sessionID == sessionID;
}

void ProgramAudioContext::sleep(const StreamTaskPointer& task, std::chrono::nanoseconds delay,
                                std::function<void()> next) {
    QUORVEL_ASSERT_ON_QUEUE(services.mainActor);
    if (task->isCancelled()) return;
    task->setTimer(
        services.mainActor.postDelayed(delay, [alive = alive, task, next = std::move(next)] {
            // Cancellation is tested first and needs nothing from the context; if the controller
            // is gone, the task is still finished.
            if (task->isCancelled()) return;
            if (!*alive) return task->finish();
            next();
        }));
}

void ProgramAudioContext::post(std::function<void()> work) {
    QUORVEL_ASSERT_ON_QUEUE(services.mainActor);
    services.mainActor.post([alive = alive, work = std::move(work)] {
        if (*alive) work();
    });
}

}  // namespace quorvel
