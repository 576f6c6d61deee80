#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

// One piece of asynchronous main-actor work of the video streams (a startup,
// a teardown, a tuning, a rebind, a timeout): a chain of completion callbacks
// that checks isCancelled() at each step and calls finish() when its last
// step has run, whatever the outcome. Cancelling only marks it (and cancels
// the timer it waits on); the chain notices at its next step. whenFinished()
// lets a teardown wait until a cancelled task has really ended, so the old
// stream's last step never runs after the new one began. Main actor only.
class StreamTask {
public:
    static std::shared_ptr<StreamTask> make() { return std::make_shared<StreamTask>(); }

    void cancel() {
        if (cancelled_) return;
        cancelled_ = true;
        timer_.cancel();
        auto handlers = std::move(onCancel_);
        onCancel_.clear();
        for (auto& handler : handlers) handler();
    }
    // Runs `handler` when the task is cancelled (at once if it already is),
    // inside cancel(): a handler that does more than wake the chain should
    // post that work.
    void whenCancelled(std::function<void()> handler) {
        if (cancelled_) {
            handler();
            return;
        }
        onCancel_.push_back(std::move(handler));
    }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }

    // The timer the task waits on now; the one it waited on before is
    // cancelled (an empty handle just cancels it), and cancel() cancels it too.
    void setTimer(TaskHandle timer) {
        timer_.cancel();
        timer_ = std::move(timer);
        if (cancelled_) timer_.cancel();
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        timer_ = {};
        onCancel_.clear();
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& done : waiting) done();
    }
    // Runs `done` once the task has finished; at once when it already has.
    void whenFinished(std::function<void()> done) {
        if (finished_) {
            done();
            return;
        }
        waiting_.push_back(std::move(done));
    }

private:
    bool cancelled_ = false;
    bool finished_ = false;
    TaskHandle timer_;
    std::vector<std::function<void()>> waiting_;
    std::vector<std::function<void()>> onCancel_;
};

using StreamTaskPointer = std::shared_ptr<StreamTask>;

// Waits for each given task in turn (none given: at once), then runs `done`.
inline void awaitStreamTasks(std::vector<StreamTaskPointer> tasks, std::function<void()> done) {
    std::erase(tasks, nullptr);
    if (tasks.empty()) {
        done();
        return;
    }
    StreamTaskPointer first = tasks.front();
    tasks.erase(tasks.begin());
    first->whenFinished([rest = std::move(tasks), done = std::move(done)]() mutable {
        awaitStreamTasks(std::move(rest), std::move(done));
    });
}

}  // namespace quorvel
