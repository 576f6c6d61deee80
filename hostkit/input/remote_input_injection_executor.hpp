#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "core/display/display_layout.hpp"
#include "core/input/remote_input_event.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/input/input_injector.hpp"

namespace quorvel {

// What became of one submitted event.
struct RemoteInputInjectionOutcome {
    // Posted; the uptime instant right after posting.
    struct Injected {
        std::uint64_t atNanoseconds = 0;
        bool operator==(const Injected&) const = default;
    };
    struct Failed {
        InputInjectionErrorCase error = InputInjectionErrorCase::eventCreationFailed;
        bool operator==(const Failed&) const = default;
    };
    // Continuous motion that waited too long in the queue, not posted.
    struct DroppedStaleMotion {
        bool operator==(const DroppedStaleMotion&) const = default;
    };
    std::variant<Injected, Failed, DroppedStaleMotion> value;
    bool operator==(const RemoteInputInjectionOutcome&) const = default;
};

// Posts every receiver's admitted input through the one injector on one
// serial queue, in submission order, shedding continuous motion that waited
// in the queue longer than the maximum age, and runs the injector's releases
// on the same queue so that a release never overtakes an earlier event of its
// receiver. The host gives it the queue "app.quorvel.remote-input-injection",
// which is also the injector's lease runner, and a maximum age of 100 ms.
// submit() and the releases may be called from any thread and return at
// once; completions run on the queue. Work already queued runs even if the
// executor goes away, as the queue's drain holds what it needs.
//
// Events and releases wait in one hand-off, not as a task each: the queue is
// woken once when the hand-off fills from empty, and its drain takes every
// item pushed until it finds none, so a burst behind a busy queue costs no
// further wake and no allocation per event.
class RemoteInputInjectionExecutor {
public:
    static constexpr std::string_view queueLabel = "app.quorvel.remote-input-injection";

    using Completion = std::function<void(const RemoteInputInjectionOutcome&)>;

    // The age is clamped into 10...1000 ms.
    RemoteInputInjectionExecutor(std::shared_ptr<InputInjector> injector,
                                 std::uint64_t maximumMotionAgeMilliseconds,
                                 std::shared_ptr<TaskRunner> queue);

    void submit(RemoteInputEvent event, DeviceID receiver, DisplayLayout layout,
                GlobalDisplayFrames displayFrames, Completion completion);
    void releaseHeldInputs(const DeviceID& receiver, std::function<void()> completion);
    void releaseAllHeldInputs(std::function<void()> completion);
    // Returns once everything is released: inline on the queue itself, else
    // after a synchronous hop onto it.
    void releaseAllHeldInputsSynchronously();

    std::uint64_t maximumMotionAgeNanoseconds() const { return maximumMotionAgeNanoseconds_; }
    const std::shared_ptr<InputInjector>& injector() const { return injector_; }
    const std::shared_ptr<TaskRunner>& queue() const { return queue_; }

private:
    struct Work;
    struct Pipe;

    void hand(Work work);

    const std::shared_ptr<InputInjector> injector_;
    const std::uint64_t maximumMotionAgeNanoseconds_;
    const std::shared_ptr<TaskRunner> queue_;
    const std::shared_ptr<Pipe> pipe_;
};

}  // namespace quorvel
