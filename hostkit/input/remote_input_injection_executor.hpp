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

class EagerSerialRunner;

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

// Posts every receiver's admitted input through one injector, in submission
// order, in the turns of one serial queue, shedding continuous motion that
// waited in the queue longer than the maximum age, and runs the injector's
// releases and its leases' timers in the same turns, so that a release never
// overtakes an earlier event of its receiver. The host gives it the queue
// "app.quorvel.remote-input-injection" and a maximum age of 100 ms; the
// executor makes the injector, on that queue.
// submit() and the releases may be called from any thread and return at
// once; completions run in the queue's turn. Work already queued runs even if
// the executor goes away, as the queue's drain holds what it needs.
//
// A pointer move or a key that the poster sends without waiting for its
// server, while nothing waits or runs in the queue, is posted at once on the
// submitting thread, as a turn of the queue: it costs no wake of another
// thread. (A key the poster confirms with a round trip, as on X, waits its
// turn on the queue.)
// Everything else waits in one hand-off, not as a task each: the queue is
// woken once when the hand-off fills from empty, and its drain takes every
// item pushed until it finds none, so a burst behind a busy queue costs no
// further wake and no allocation per event.
class RemoteInputInjectionExecutor {
public:
    static constexpr std::string_view queueLabel = "app.quorvel.remote-input-injection";

    using Completion = std::function<void(const RemoteInputInjectionOutcome&)>;

    // The age is clamped into 10...1000 ms.
    RemoteInputInjectionExecutor(std::shared_ptr<InputEventPoster> poster,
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
    // The queue's turns, the injector's lease runner too.
    const std::shared_ptr<EagerSerialRunner>& queue() const { return queue_; }

private:
    struct Work;
    struct Pipe;

    void hand(Work work);
    // Has the queue drain the hand-off, for a caller that push() or
    // release() said must.
    void scheduleDrain();

    const std::shared_ptr<EagerSerialRunner> queue_;
    const std::shared_ptr<InputInjector> injector_;
    const std::uint64_t maximumMotionAgeNanoseconds_;
    const std::shared_ptr<Pipe> pipe_;
};

}  // namespace quorvel
