/*
 * Keeps the wanted deadline apart from the due time of the one pending task, so that the two may
 * differ. Arming posts a task only when none is due by the new deadline, and a task that runs
 * settles the difference: it expires, posts again for the remainder, or ends if disarmed.
 */
#include "core/runtime/deadline_timer.hpp"

#include <optional>

namespace quorvel {

struct DeadlineTimer::State : std::enable_shared_from_this<State> {
    State(TaskRunner& runner, std::function<void()> onExpiry)
        : runner(runner), onExpiry(std::move(onExpiry)) {}

    // Needs `due` at or after `now`, or the unsigned difference would wrap.
    void post(std::uint64_t now, std::uint64_t due) {
        pendingDue = due;
        pending =
            runner.postDelayed(std::chrono::nanoseconds(due - now), [weak = weak_from_this()] {
                // The locked pointer keeps the state alive even if the callback destroys the
                // timer.
                if (auto self = weak.lock()) self->fire();
            });
    }

    void fire() {
        pendingDue.reset();
        pending = {};
        if (!deadline) return;
        const auto now = runner.now();
        if (now < *deadline) {
            post(now, *deadline);
            return;
        }
        // Cleared before the call, so the callback may arm the timer again.
        deadline.reset();
        onExpiry();
    }

    TaskRunner& runner;
    const std::function<void()> onExpiry;
    std::optional<std::uint64_t> deadline;
    std::optional<std::uint64_t> pendingDue;
    TaskHandle pending;
};

DeadlineTimer::DeadlineTimer(TaskRunner& runner, std::function<void()> onExpiry)
    : state_(std::make_shared<State>(runner, std::move(onExpiry))) {}

DeadlineTimer::~DeadlineTimer() {
    cancel();
}

void DeadlineTimer::arm(std::chrono::nanoseconds delay) {
    auto& s = *state_;
    const auto now = s.runner.now();
    const auto offset = delay.count() > 0 ? static_cast<std::uint64_t>(delay.count()) : 0;
    s.deadline = now + offset;
    // With a task due at 100, a deadline of 150 keeps it; a deadline of 80 replaces it.
    if (s.pendingDue && *s.pendingDue <= *s.deadline) return;
    s.pending.cancel();
    s.post(now, *s.deadline);
}

void DeadlineTimer::disarm() {
    state_->deadline.reset();
}

void DeadlineTimer::cancel() {
    auto& s = *state_;
    s.deadline.reset();
    s.pendingDue.reset();
    s.pending.cancel();
    s.pending = {};
}

bool DeadlineTimer::isArmed() const {
    return state_->deadline.has_value();
}

}  // namespace quorvel
