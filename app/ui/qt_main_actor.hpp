#pragma once

#include <QObject>
#include <QPointer>

#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The main actor on the Qt event loop: tasks run on the thread of the loop
// that owns `context` (the GUI thread), in the order they were posted, and
// delayed tasks are Qt timers. post() and postDelayed() may be called from any
// thread; a task posted after the context is gone is dropped. now() reads the
// host uptime clock (CLOCK_MONOTONIC).
class QtMainActor final : public TaskRunner {
public:
    // `context` must live on the GUI thread; by default the application object.
    explicit QtMainActor(QObject* context = nullptr);
    QtMainActor(const QtMainActor&) = delete;
    QtMainActor& operator=(const QtMainActor&) = delete;

    void post(std::function<void()> task) override;
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override;
    std::uint64_t now() const override;
    bool runsTasksInCurrentSequence() const override;

private:
    QPointer<QObject> context_;
    SystemClock clock_;
};

}  // namespace quorvel
