#include "transport/runtime/serial_queue.hpp"

#include <asio/bind_executor.hpp>
#include <asio/defer.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <memory>

namespace quorvel {

namespace {

// A strand schedules each of its turns through the executor under it. With
// the continuation relationship there, Asio keeps a turn that a pool thread
// schedules (a completion, or the strand's next turn after a task posted to
// it) on that thread's own list instead of waking another thread for it.
asio::io_context::executor_type executorFor(asio::io_context& context, SerialQueueTurns turns) {
    if (turns == SerialQueueTurns::postingThread) {
        return asio::require(context.get_executor(), asio::execution::relationship.continuation);
    }
    return context.get_executor();
}

}  // namespace

struct SerialQueue::Strand {
    Strand(asio::io_context& context, SerialQueueTurns turns)
        : context(context), executor(executorFor(context, turns)) {}

    asio::io_context& context;
    asio::strand<asio::io_context::executor_type> executor;
};

SerialQueue::SerialQueue(asio::io_context& context, std::string label, SerialQueueTurns turns)
    : strand_(std::make_unique<Strand>(context, turns)), label_(std::move(label)), turns_(turns) {}

SerialQueue::~SerialQueue() = default;

void SerialQueue::post(std::function<void()> task) {
    // asio::post asks for a new thread (the fork relationship) and asio::defer
    // for the posting one; neither runs the task before the caller returns.
    if (turns_ == SerialQueueTurns::postingThread) {
        asio::defer(strand_->executor, std::move(task));
    } else {
        asio::post(strand_->executor, std::move(task));
    }
}

TaskHandle SerialQueue::postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    if (delay.count() < 0) delay = std::chrono::nanoseconds(0);
    auto timer = std::make_shared<asio::steady_timer>(strand_->context, delay);
    // The timer keeps itself alive through its own handler. Cancelling also
    // cancels the timer (on the strand, where the timer is used), so the task
    // and what it holds go at once instead of when the delay would have ended.
    timer->async_wait(asio::bind_executor(
        strand_->executor,
        [timer, cancelled, task = std::move(task)](const std::error_code& error) {
            if (error || cancelled->load()) return;
            task();
        }));
    std::weak_ptr<asio::steady_timer> weakTimer = timer;
    return TaskHandle(cancelled, [strand = strand_->executor, weakTimer] {
        asio::post(strand, [weakTimer] {
            if (auto timer = weakTimer.lock()) timer->cancel();
        });
    });
}

asio::io_context& SerialQueue::context() const {
    return strand_->context;
}

const asio::strand<asio::io_context::executor_type>& SerialQueue::executor() const {
    return strand_->executor;
}

std::uint64_t SerialQueue::now() const {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

bool SerialQueue::runsTasksInCurrentSequence() const {
    return strand_->executor.running_in_this_thread();
}

}  // namespace quorvel
