#pragma once

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

// A serial queue of the I/O runtime: an Asio strand, so its tasks run one at a
// time, in posting order, on whichever pool thread is free. Delayed tasks are
// steady timers bound to the strand, measured on CLOCK_MONOTONIC (the host's
// uptime), which is also what `now()` reads. Any thread may post; a component
// that owns a queue captures itself weakly in what it posts.
class SerialQueue final : public TaskRunner {
public:
    SerialQueue(asio::io_context& context, std::string label);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task) override;
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override;
    std::uint64_t now() const override;
    bool runsTasksInCurrentSequence() const override;

    const std::string& label() const { return label_; }
    // The strand under the queue, for I/O objects of the same context that
    // complete on it, so that their completions reach the queue's owner
    // without a hop.
    const asio::strand<asio::io_context::executor_type>& executor() const;

private:
    struct Strand;

    const std::unique_ptr<Strand> strand_;
    std::string label_;
};

}  // namespace quorvel
