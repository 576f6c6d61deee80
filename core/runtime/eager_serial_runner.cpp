/*
 * Runs one turn at a time, with the hand-off's draining flag as the claim on the turn. A push that
 * finds the runner idle schedules a drain on the base runner, which takes batches until none are
 * left; an inline turn holds the same flag and, when it ends, passes on whatever was pushed
 * meanwhile.
 */
#include "core/runtime/eager_serial_runner.hpp"

#include <atomic>

namespace quorvel {
namespace {

// The runner whose turn this thread is running, if any.
thread_local const EagerSerialRunner* currentRunner = nullptr;

}  // namespace

std::shared_ptr<EagerSerialRunner> EagerSerialRunner::over(std::shared_ptr<TaskRunner> base) {
    return std::shared_ptr<EagerSerialRunner>(new EagerSerialRunner(std::move(base)));
}

// Remembers the outer runner, since a turn may start inside another runner's turn on the same
// thread.
EagerSerialRunner::Turn::Turn(EagerSerialRunner& runner, Kind kind)
    : runner_(runner), kind_(kind), outer_(currentRunner) {
    currentRunner = &runner;
}

EagerSerialRunner::Turn::~Turn() {
    currentRunner = outer_;
    // A drained turn releases nothing, because the take() that returned false has already cleared
    // the flag.
    if (kind_ == claimed && runner_.handOff_.release()) runner_.scheduleDrain();
}

void EagerSerialRunner::post(std::function<void()> task) {
    if (handOff_.push(std::move(task))) scheduleDrain();
}

TaskHandle EagerSerialRunner::postDelayed(std::chrono::nanoseconds delay,
                                          std::function<void()> task) {
    // Checked when the timer fires and again when the queued task's turn comes, so a flag set in
    // between still stops the task.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    TaskHandle timer = base_->postDelayed(
        delay, [weak = weak_from_this(), cancelled, task = std::move(task)]() mutable {
            auto self = weak.lock();
            if (!self || cancelled->load()) return;
            // Already a task of the runner underneath: drain right here
            // rather than wake it again.
            if (self->handOff_.push([cancelled, task = std::move(task)] {
                    if (!cancelled->load()) task();
                })) {
                self->drain();
            }
        });
    return TaskHandle(cancelled, [timer]() mutable { timer.cancel(); });
}

std::uint64_t EagerSerialRunner::now() const {
    return base_->now();
}

bool EagerSerialRunner::runsTasksInCurrentSequence() const {
    return currentRunner == this;
}

void EagerSerialRunner::scheduleDrain() {
    base_->post([self = shared_from_this()] { self->drain(); });
}

void EagerSerialRunner::drain() {
    const Turn turn(*this, Turn::drained);
    while (handOff_.take(batch_)) {
        for (auto& task : batch_) task();
    }
}

}  // namespace quorvel
