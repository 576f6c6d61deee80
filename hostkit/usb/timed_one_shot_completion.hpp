#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

// Delivers a request's result exactly once, whichever comes first: the
// reply, a failure, or the timeout. Any thread; the completion and the
// resource release never run under the lock.
template <class Result>
class TimedOneShotCompletion : public std::enable_shared_from_this<TimedOneShotCompletion<Result>> {
public:
    TimedOneShotCompletion(std::function<void(Result)> completion,
                           std::function<void()> cancelResource)
        : completion_(std::move(completion)), cancelResource_(std::move(cancelResource)) {}

    // Arms the timeout on `queue`; a timeout that is not a positive finite
    // number arms nothing, and so does a second arming.
    void arm(double timeoutSeconds, TaskRunner& queue, std::function<Result()> timeoutResult) {
        if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0) return;
        std::lock_guard lock(mutex_);
        if (!completion_ || timeoutTask_) return;
        const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(timeoutSeconds));
        timeoutTask_ = queue.postDelayed(
            delay, [weak = this->weak_from_this(), timeoutResult = std::move(timeoutResult)] {
                if (auto self = weak.lock()) self->finish(timeoutResult(), true);
            });
    }

    // True when this call delivered the result.
    bool finish(Result result, bool cancelResource) {
        std::function<void(Result)> completion;
        std::optional<TaskHandle> timeoutTask;
        {
            std::lock_guard lock(mutex_);
            if (!completion_) return false;
            completion = std::exchange(completion_, nullptr);
            timeoutTask = std::exchange(timeoutTask_, std::nullopt);
        }
        if (timeoutTask) timeoutTask->cancel();
        if (cancelResource && cancelResource_) cancelResource_();
        completion(std::move(result));
        return true;
    }

    bool isPending() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(completion_);
    }

private:
    mutable std::mutex mutex_;
    std::function<void(Result)> completion_;
    std::optional<TaskHandle> timeoutTask_;
    std::function<void()> cancelResource_;
};

}  // namespace quorvel
