/*
 * Runs posted tasks through one asio io_context: post() queues a task, postDelayed() puts a timer
 * in front of it, run() executes them on the calling thread and quit() ends that.
 */
#include "hostkit/runtime/asio_main_actor.hpp"

#include <time.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <memory>

namespace quorvel {

// The work guard keeps run() from returning when the queue is momentarily empty.
AsioMainActor::AsioMainActor()
    : work_(asio::make_work_guard(context_)), owningThread_(std::this_thread::get_id()) {}

AsioMainActor::~AsioMainActor() {
    work_.reset();
    context_.stop();
}

void AsioMainActor::post(std::function<void()> task) {
    asio::post(context_, std::move(task));
}

// A negative delay counts as zero. The flag is shared with the returned handle; a cancelled task
// is still held until its timer expires, then skipped.
TaskHandle AsioMainActor::postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<asio::steady_timer>(context_);
    timer->expires_after(delay < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero()
                                                                  : delay);
    // The timer keeps itself alive through its handler; a cancelled handle only
    // skips the task, so cancelling is safe from any thread.
    timer->async_wait([timer, cancelled, task = std::move(task)](const std::error_code& error) {
        if (error || cancelled->load()) return;
        task();
    });
    return TaskHandle(std::move(cancelled));
}

// Nanoseconds in one number: 2 s and 5 ns give 2,000,000,005.
std::uint64_t AsioMainActor::now() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// The stored ID covers code outside run(); the executor check covers code inside a task.
bool AsioMainActor::runsTasksInCurrentSequence() const {
    return owningThread_.load() == std::this_thread::get_id() ||
           const_cast<asio::io_context&>(context_).get_executor().running_in_this_thread();
}

void AsioMainActor::run() {
    owningThread_.store(std::this_thread::get_id());
    context_.run();
}

void AsioMainActor::quit() {
    context_.stop();
}

}  // namespace quorvel
