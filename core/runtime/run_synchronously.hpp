#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <type_traits>
#include <utility>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

// Runs `work` on `queue` and waits for it, handing back its result or
// rethrowing what it threw. Never call it from `queue` itself: waiting for the
// queue from the queue would never return, so a debug build stops there,
// naming the queue (`queueName`, e.g. "broadcast queue").
template <class Work>
auto runSynchronously(TaskRunner& queue, const char* queueName, Work&& work) {
#ifndef NDEBUG
    if (queue.runsTasksInCurrentSequence()) {
        std::fprintf(stderr, "synchronous call from the %s\n", queueName);
        std::abort();
    }
#else
    (void)queueName;
#endif
    using Result = decltype(work());
    std::promise<Result> done;
    auto future = done.get_future();
    queue.post([&] {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                done.set_value();
            } else {
                done.set_value(work());
            }
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    return future.get();
}

}  // namespace quorvel
