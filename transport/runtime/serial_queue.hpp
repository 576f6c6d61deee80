#pragma once

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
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
    using Strand = asio::strand<asio::io_context::executor_type>;

    SerialQueue(asio::io_context& context, std::string label);

    void post(std::function<void()> task) override;
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override;
    std::uint64_t now() const override;
    bool runsTasksInCurrentSequence() const override;

    const std::string& label() const { return label_; }
    const Strand& strand() const { return strand_; }

private:
    asio::io_context& context_;
    Strand strand_;
    std::string label_;
};

}  // namespace quorvel
