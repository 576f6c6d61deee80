#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The main actor of the headless host: an io_context that the main thread runs.
// Tasks run one at a time, in posting order, on the thread inside run(). That
// thread, the one that made the actor until another runs it, is the actor's
// sequence before and after run() too, so the host may build and start the
// model there first; every other thread is off it.
// delayed tasks are steady timers (CLOCK_MONOTONIC), which is also what now()
// reads, so a timer and the model's reading of time agree. Any thread may post.
// Signal handling and other main-loop I/O bind to context().
class AsioMainActor final : public TaskRunner {
public:
    AsioMainActor();
    ~AsioMainActor() override;
    AsioMainActor(const AsioMainActor&) = delete;
    AsioMainActor& operator=(const AsioMainActor&) = delete;

    void post(std::function<void()> task) override;
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override;
    std::uint64_t now() const override;
    bool runsTasksInCurrentSequence() const override;

    // Runs tasks on the calling thread until quit(); returns at once if quit()
    // came first.
    void run();
    // Makes run() return after the task that is running; tasks not yet run are
    // dropped with the context. Any thread.
    void quit();

    asio::io_context& context() { return context_; }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::atomic<std::thread::id> owningThread_;
};

}  // namespace quorvel
