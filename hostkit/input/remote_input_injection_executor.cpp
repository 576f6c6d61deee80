#include "hostkit/input/remote_input_injection_executor.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/input/remote_input_rate_limiter.hpp"
#include "core/runtime/batch_hand_off.hpp"
#include "core/runtime/eager_serial_runner.hpp"
#include "core/runtime/run_synchronously.hpp"

namespace quorvel {

// One item of the hand-off: an event to post, or a release (of one
// receiver's held inputs, or of everyone's).
struct RemoteInputInjectionExecutor::Work {
    struct Injection {
        RemoteInputEvent event;
        DeviceID receiver;
        DisplayLayout layout;
        GlobalDisplayFrames displayFrames;
        std::uint64_t submittedAt = 0;
        Completion completion;
    };
    struct Release {
        std::optional<DeviceID> receiver;  // none: every receiver
        std::function<void()> completion;
    };
    std::variant<Injection, Release> value;
};

// What the queue's drain needs, shared with it so that work already handed
// over runs after the executor is gone.
struct RemoteInputInjectionExecutor::Pipe {
    Pipe(std::shared_ptr<InputInjector> injector, std::uint64_t maximumAge,
         std::shared_ptr<EagerSerialRunner> queue)
        : injector(std::move(injector)), maximumAge(maximumAge), queue(std::move(queue)) {}

    // In the queue's turn: runs what was handed over until nothing waits.
    void drain() {
        while (handOff.take(batch)) {
            for (Work& work : batch) run(work);
        }
    }

    void run(Work& work) {
        if (auto* release = std::get_if<Work::Release>(&work.value)) {
            if (release->receiver) {
                injector->releaseHeldInputs(*release->receiver);
            } else {
                injector->releaseAllHeldInputs();
            }
            if (release->completion) release->completion();
            return;
        }
        auto& injection = std::get<Work::Injection>(work.value);
        if (const auto outcome = inject(injection); injection.completion) {
            injection.completion(outcome);
        }
    }

    RemoteInputInjectionOutcome inject(const Work::Injection& injection) {
        // Only the wait for this queue counts here; the model tests the age
        // since arrival before it submits.
        if (RemotePointerFreshnessPolicy{maximumAge}.shouldDrop(
                injection.event, injection.submittedAt, queue->now())) {
            return {RemoteInputInjectionOutcome::DroppedStaleMotion{}};
        }
        try {
            injector->inject(injection.event, injection.receiver, injection.layout,
                             injection.displayFrames);
        } catch (const InputInjectionError& error) {
            return {RemoteInputInjectionOutcome::Failed{error.errorCase()}};
        } catch (const std::exception&) {
            return {
                RemoteInputInjectionOutcome::Failed{InputInjectionErrorCase::eventCreationFailed}};
        }
        return {RemoteInputInjectionOutcome::Injected{queue->now()}};
    }

    const std::shared_ptr<InputInjector> injector;
    const std::uint64_t maximumAge;
    const std::shared_ptr<EagerSerialRunner> queue;
    BatchHandOff<Work> handOff;
    // The drain's batch, kept so that its room is reused; only the queue
    // touches it.
    std::vector<Work> batch;
};

RemoteInputInjectionExecutor::RemoteInputInjectionExecutor(
    std::shared_ptr<InputEventPoster> poster, std::uint64_t maximumMotionAgeMilliseconds,
    std::shared_ptr<TaskRunner> queue)
    : queue_(EagerSerialRunner::over(std::move(queue))),
      injector_(InputInjector::create(std::move(poster), queue_)),
      maximumMotionAgeNanoseconds_(
          RemotePointerFreshnessPolicy::fromMilliseconds(maximumMotionAgeMilliseconds)
              .maximumAgeNanoseconds),
      pipe_(std::make_shared<Pipe>(injector_, maximumMotionAgeNanoseconds_, queue_)) {}

void RemoteInputInjectionExecutor::hand(Work work) {
    if (pipe_->handOff.push(std::move(work))) scheduleDrain();
}

void RemoteInputInjectionExecutor::scheduleDrain() {
    queue_->post([pipe = pipe_] { pipe->drain(); });
}

void RemoteInputInjectionExecutor::submit(RemoteInputEvent event, DeviceID receiver,
                                          DisplayLayout layout, GlobalDisplayFrames displayFrames,
                                          Completion completion) {
    const bool isMove = std::holds_alternative<RemoteInputEvent::PointerMove>(event.value) ||
                        std::holds_alternative<RemoteInputEvent::RelativePointerMove>(event.value);
    const bool isKey = std::holds_alternative<RemoteInputEvent::Key>(event.value);
    Work work{Work::Injection{std::move(event), std::move(receiver), std::move(layout),
                              std::move(displayFrames), queue_->now(), std::move(completion)}};
    // Nothing is ahead of a move or key posted in a turn taken here: no turn
    // runs or waits, and none of this executor's work is handed over.
    const auto postNow = [&] {
        if (!pipe_->handOff.claimIfIdle()) {
            hand(std::move(work));
            return;
        }
        if (isMove ? injector_->movesAtOnce() : injector_->keysAtOnce()) {
            pipe_->run(work);
        } else {
            // Behind the claim: the drain that release() asks for takes it.
            (void)pipe_->handOff.push(std::move(work));
        }
        if (pipe_->handOff.release()) scheduleDrain();
    };
    if (!(isMove || isKey) || !queue_->runNowIfIdle(postNow)) hand(std::move(work));
}

void RemoteInputInjectionExecutor::releaseHeldInputs(const DeviceID& receiver,
                                                     std::function<void()> completion) {
    hand({Work::Release{receiver, std::move(completion)}});
}

void RemoteInputInjectionExecutor::releaseAllHeldInputs(std::function<void()> completion) {
    hand({Work::Release{std::nullopt, std::move(completion)}});
}

void RemoteInputInjectionExecutor::releaseAllHeldInputsSynchronously() {
    const auto release = [this] { injector_->releaseAllHeldInputs(); };
    if (queue_->runsTasksInCurrentSequence()) {
        release();
        return;
    }
    if (queue_->runNowIfIdle(release)) return;
    // Runs behind the drain of everything handed over before.
    runSynchronously(*queue_, "remote-input injection queue", release);
}

}  // namespace quorvel
