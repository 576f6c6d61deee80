#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

class AsioMainActor;

// A serial task runner on a thread of its own, for work that holds its thread
// for long (a software encode): on the I/O pool it would keep every media
// queue behind it waiting. Tasks run one at a time in posting order; delayed
// tasks are steady timers on CLOCK_MONOTONIC, which now() reads. The thread
// carries the runner's label (cut to the 15 bytes a thread name holds). The
// loop is the headless host's AsioMainActor, run by that thread instead.
//
// Destroying the runner drops the tasks not yet run and ends the thread after
// the task that is running: from any other thread it waits for that task;
// from inside a task of its own (its last owner let go there) the thread ends
// by itself once the task returns.
//
// Threads: post, postDelayed and now from any thread.
class AsioDedicatedThreadTaskRunner final : public TaskRunner {
public:
    explicit AsioDedicatedThreadTaskRunner(const std::string& label);
    ~AsioDedicatedThreadTaskRunner() override;
    AsioDedicatedThreadTaskRunner(const AsioDedicatedThreadTaskRunner&) = delete;
    AsioDedicatedThreadTaskRunner& operator=(const AsioDedicatedThreadTaskRunner&) = delete;

    void post(std::function<void()> task) override;
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override;
    std::uint64_t now() const override;
    bool runsTasksInCurrentSequence() const override;

private:
    // Shared with the thread, which may outlive the runner by the end of its
    // last task.
    const std::shared_ptr<AsioMainActor> loop_;
    std::thread thread_;
};

}  // namespace quorvel
