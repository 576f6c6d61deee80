/*
 * Checks that a callable bound to a weak pointer reaches its object only while that object lives.
 * One form calls the method directly; the other posts the call to a task runner. The recorder logs
 * each call, and the queued form also logs whether it ran in the queue's sequence.
 */
#include "core/runtime/bind_weak.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

struct Recorder {
    std::vector<std::string> calls;
    std::shared_ptr<ManualTaskRunner> queue;

    void note(const std::string& what, int value) { calls.push_back(what + std::to_string(value)); }
    void noteOnQueue(std::string what) {
        calls.push_back(what + (queue->runsTasksInCurrentSequence() ? "@queue" : "@elsewhere"));
    }
};

TEST(BindWeak, CallsWhileAliveWithBoundValuesFirstAndNothingOnceGone) {
    auto recorder = std::make_shared<Recorder>();
    auto call = bindWeak(std::weak_ptr<Recorder>(recorder), &Recorder::note, std::string("n="));
    call(1);
    call(2);  // the bound text is passed again, not moved away
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"n=1", "n=2"}));
    std::weak_ptr<Recorder> watch = recorder;
    recorder.reset();
    call(3);
    // The callable still exists here, so expiry shows that it holds no owning reference.
    EXPECT_TRUE(watch.expired());
}

TEST(BindWeak, HopsOntoTheQueueAndSkipsAComponentGoneBeforeTheTaskRuns) {
    auto queue = std::make_shared<ManualTaskRunner>();
    auto recorder = std::make_shared<Recorder>();
    recorder->queue = queue;
    auto call = bindWeak(queue, std::weak_ptr<Recorder>(recorder), &Recorder::noteOnQueue);

    // Calling from another thread only queues the work; the join makes sure it is queued before
    // the checks.
    std::thread([&] { call(std::string("first")); }).join();
    EXPECT_TRUE(recorder->calls.empty());
    queue->runUntilIdle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"first@queue"}));

    call(std::string("late"));
    std::weak_ptr<Recorder> watch = recorder;
    recorder.reset();
    queue->runUntilIdle();
    EXPECT_TRUE(watch.expired());
    // The late task was taken off the queue and run, but found no recorder to call.
    EXPECT_EQ(queue->pendingTaskCount(), 0u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
