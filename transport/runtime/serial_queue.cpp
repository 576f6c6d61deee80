#include "transport/runtime/serial_queue.hpp"

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <memory>

namespace quorvel {

struct SerialQueue::Strand {
    explicit Strand(asio::io_context& context)
        : context(context), executor(asio::make_strand(context)) {}

    asio::io_context& context;
    asio::strand<asio::io_context::executor_type> executor;
};

SerialQueue::SerialQueue(asio::io_context& context, std::string label)
    : strand_(std::make_unique<Strand>(context)), label_(std::move(label)) {}

SerialQueue::~SerialQueue() = default;

void SerialQueue::post(std::function<void()> task) {
    asio::post(strand_->executor, std::move(task));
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
