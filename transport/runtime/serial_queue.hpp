#pragma once

#include <asio/defer.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

// Which thread takes a queue's turn, and where the runtime puts the queue.
enum class SerialQueueTurns {
    // An idle pool thread is woken for it at once: for queues whose tasks
    // may run long (capture, mixing, sending media), which must not wait
    // behind the task that posted. The runtime puts them on its pool.
    anyThread,
    // It is queued behind the posting thread's current task and no thread is
    // woken for it: for queues of short tasks that hand work to each other (a
    // control connection, its socket's completions and its pairing session),
    // where waking a second thread costs more than the task and every hop
    // would move the work to another core. The runtime puts them on a lane,
    // one thread of its own, so a hop between two queues of one lane runs on
    // that thread once the posting task returns. Posts from any other thread
    // (the main actor) wake the lane's thread.
    postingThread,
};

// A serial queue of the I/O runtime: an Asio strand, so its tasks run one at a
// time, in posting order, on a thread of its context (the pool's, or a lane's
// one thread). Delayed tasks are steady timers bound to the strand, measured
// on CLOCK_MONOTONIC (the host's uptime), which is also what `now()` reads.
// Any thread may post; a component that owns a queue captures itself weakly in
// what it posts.
class SerialQueue final : public TaskRunner {
public:
    SerialQueue(asio::io_context& context, std::string label,
                SerialQueueTurns turns = SerialQueueTurns::anyThread);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task) override;
    // `post` for a task of any type, even one that cannot be copied, kept in
    // the strand's own recycled handler memory instead of a std::function:
    // for paths that post once per message. Same order and same turns.
    template <class Task>
    void postTask(Task task) {
        if (turns_ == SerialQueueTurns::postingThread) {
            asio::defer(executor(), std::move(task));
        } else {
            asio::post(executor(), std::move(task));
        }
    }
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override;
    std::uint64_t now() const override;
    bool runsTasksInCurrentSequence() const override;

    const std::string& label() const { return label_; }
    SerialQueueTurns turns() const { return turns_; }
    asio::io_context& context() const;
    // The strand under the queue, for I/O objects of the same context that
    // complete on it, so that their completions reach the queue's owner
    // without a hop. Its turns are scheduled as the queue's.
    const asio::strand<asio::io_context::executor_type>& executor() const;

private:
    struct Strand;

    const std::unique_ptr<Strand> strand_;
    std::string label_;
    const SerialQueueTurns turns_;
};

}  // namespace quorvel
