#include "hostkit/input/remote_input_injection_executor.hpp"

#include "core/input/remote_input_rate_limiter.hpp"
#include "core/runtime/run_synchronously.hpp"

namespace quorvel {

RemoteInputInjectionExecutor::RemoteInputInjectionExecutor(
    std::shared_ptr<InputInjector> injector, std::uint64_t maximumMotionAgeMilliseconds,
    std::shared_ptr<TaskRunner> queue)
    : injector_(std::move(injector)),
      maximumMotionAgeNanoseconds_(
          RemotePointerFreshnessPolicy::fromMilliseconds(maximumMotionAgeMilliseconds)
              .maximumAgeNanoseconds),
      queue_(std::move(queue)) {}

void RemoteInputInjectionExecutor::submit(RemoteInputEvent event, DeviceID receiver,
                                          DisplayLayout layout, GlobalDisplayFrames displayFrames,
                                          Completion completion) {
    const std::uint64_t submittedAt = queue_->now();
    queue_->post([injector = injector_, queue = queue_, maximumAge = maximumMotionAgeNanoseconds_,
                  submittedAt, event = std::move(event), receiver = std::move(receiver),
                  layout = std::move(layout), displayFrames = std::move(displayFrames),
                  completion = std::move(completion)] {
        auto finish = [&](RemoteInputInjectionOutcome outcome) {
            if (completion) completion(outcome);
        };
        const std::uint64_t now = queue->now();
        // Only the wait for this queue counts here; the model tests the age
        // since arrival before it submits.
        if (RemotePointerFreshnessPolicy{maximumAge}.shouldDrop(event, submittedAt, now)) {
            finish({RemoteInputInjectionOutcome::DroppedStaleMotion{}});
            return;
        }
        try {
            injector->inject(event, receiver, layout, displayFrames);
        } catch (const InputInjectionError& error) {
            finish({RemoteInputInjectionOutcome::Failed{error.errorCase()}});
            return;
        } catch (const std::exception&) {
            finish({RemoteInputInjectionOutcome::Failed{
                InputInjectionErrorCase::eventCreationFailed}});
            return;
        }
        finish({RemoteInputInjectionOutcome::Injected{queue->now()}});
    });
}

void RemoteInputInjectionExecutor::releaseHeldInputs(const DeviceID& receiver,
                                                     std::function<void()> completion) {
    queue_->post([injector = injector_, receiver, completion = std::move(completion)] {
        injector->releaseHeldInputs(receiver);
        if (completion) completion();
    });
}

void RemoteInputInjectionExecutor::releaseAllHeldInputs(std::function<void()> completion) {
    queue_->post([injector = injector_, completion = std::move(completion)] {
        injector->releaseAllHeldInputs();
        if (completion) completion();
    });
}

void RemoteInputInjectionExecutor::releaseAllHeldInputsSynchronously() {
    if (queue_->runsTasksInCurrentSequence()) {
        injector_->releaseAllHeldInputs();
        return;
    }
    runSynchronously(*queue_, "remote-input injection queue",
                     [this] { injector_->releaseAllHeldInputs(); });
}

}  // namespace quorvel
