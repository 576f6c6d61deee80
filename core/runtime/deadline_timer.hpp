#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

// One timer of one purpose whose expiry moves: re-arming only moves the
// deadline, so a limit that is pushed back on every frame costs no task and no
// allocation. The delayed task it keeps is reused while the new deadline lies
// at or after that task's time; when the task comes due early it posts itself
// again for what is left. It expires exactly when the last arming said,
// virtual time included. `onExpiry` runs on the runner; the pending task holds
// the timer weakly, so a timer destroyed with its owner never calls it.
// Runner only, like the state of its owner.
class DeadlineTimer {
public:
    DeadlineTimer(TaskRunner& runner, std::function<void()> onExpiry);
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Expires `delay` from now, whatever an earlier arming said.
    void arm(std::chrono::nanoseconds delay);
    // Never expires until armed again; the pending task stays for reuse and
    // does nothing when it comes due.
    void disarm();
    // Disarms and also drops the pending task (the end of its owner).
    void cancel();
    bool isArmed() const;

private:
    struct State;
    const std::shared_ptr<State> state_;
};

}  // namespace quorvel
