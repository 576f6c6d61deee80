#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/runtime/batch_hand_off.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// A serial runner over another whose turn a caller may take on its own
// thread while nothing waits or runs in it (runNowIfIdle): for a queue whose
// usual task is short and waits for nothing, where waking another thread
// costs more than the task. Posted tasks run in posting order, in drains
// that are tasks of the runner underneath; a timer is that runner's, its task
// queued behind whatever waits when it falls due. Inside any turn, inline or
// drained, runsTasksInCurrentSequence() is true on the thread running it.
// A drain keeps the runner alive; a timer whose runner is gone does nothing.
class EagerSerialRunner final : public TaskRunner,
                                public std::enable_shared_from_this<EagerSerialRunner> {
public:
    static std::shared_ptr<EagerSerialRunner> over(std::shared_ptr<TaskRunner> base);

    void post(std::function<void()> task) override;
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override;
    std::uint64_t now() const override;
    bool runsTasksInCurrentSequence() const override;

    // Runs `work` here and now as one of the runner's turns and says true,
    // when nothing waits and no turn runs; else runs nothing and says false.
    // What is posted during the work runs after it, on the runner underneath.
    template <class Work>
    bool runNowIfIdle(Work&& work) {
        if (!handOff_.claimIfIdle()) return false;
        const Turn turn(*this, Turn::claimed);
        std::forward<Work>(work)();
        return true;
    }

private:
    // Marks the running thread as in the runner's sequence; a claimed turn
    // also ends the claim when it leaves.
    class Turn {
    public:
        enum Kind { claimed, drained };
        Turn(EagerSerialRunner& runner, Kind kind);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        EagerSerialRunner& runner_;
        const Kind kind_;
        const EagerSerialRunner* outer_;
    };

    explicit EagerSerialRunner(std::shared_ptr<TaskRunner> base) : base_(std::move(base)) {}

    void drain();
    void scheduleDrain();

    const std::shared_ptr<TaskRunner> base_;
    BatchHandOff<std::function<void()>> handOff_;
    // Only the turn's thread touches it.
    std::vector<std::function<void()>> batch_;
};

}  // namespace quorvel
