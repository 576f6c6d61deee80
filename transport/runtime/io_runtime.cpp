#include "transport/runtime/io_runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

struct IoRuntime::Context {
    // A context whose queued tasks can be dropped before it is destroyed.
    struct Io : asio::io_context {
        using asio::execution_context::shutdown;
        using asio::io_context::io_context;
    };

    explicit Context(int concurrencyHint) : io(concurrencyHint) {}

    Io io;
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
};

IoRuntime::IoRuntime(std::size_t threadCount)
    : pool_(std::make_unique<Context>(ASIO_CONCURRENCY_HINT_DEFAULT)) {
    if (threadCount == 0) threadCount = 1;
    // A lane's context is told that one thread runs it: its scheduler then
    // keeps every task that thread posts to itself on its own list and never
    // signals another thread, which a context of several threads does for
    // every batch of completions.
    for (std::size_t i = 0; i < threadCount; ++i) lanes_.push_back(std::make_unique<Context>(1));
    threads_.reserve(2 * threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] { pool_->io.run(); });
    }
    for (auto& lane : lanes_) {
        threads_.emplace_back([context = lane.get()] { context->io.run(); });
    }
}

IoRuntime::~IoRuntime() {
    stop();
    // A task still queued on one context may own work bound to another (a
    // pool task holding a connection whose queue is on a lane): every
    // context drops its queued tasks while all of them still exist.
    pool_->io.shutdown();
    for (auto& lane : lanes_) lane->io.shutdown();
}

asio::io_context& IoRuntime::context() {
    return pool_->io;
}

asio::io_context& IoRuntime::nextLane() {
    const auto index = nextLane_.fetch_add(1, std::memory_order_relaxed) % lanes_.size();
    return lanes_[index]->io;
}

std::shared_ptr<SerialQueue> IoRuntime::makeQueue(std::string label) {
    return makeQueue(std::move(label), SerialQueueTurns::anyThread);
}

std::shared_ptr<SerialQueue> IoRuntime::makeQueue(std::string label, SerialQueueTurns turns) {
    auto& context = turns == SerialQueueTurns::postingThread ? nextLane() : pool_->io;
    return std::make_shared<SerialQueue>(context, std::move(label), turns);
}

std::shared_ptr<SerialQueue> IoRuntime::makeQueue(std::string label, SerialQueueTurns turns,
                                                  asio::io_context& context) {
    return std::make_shared<SerialQueue>(context, std::move(label), turns);
}

void IoRuntime::stop() {
    auto halt = [](Context& context) {
        context.work.reset();
        context.io.stop();
    };
    halt(*pool_);
    for (auto& lane : lanes_) halt(*lane);
    for (auto& thread : threads_) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    threads_.clear();
}

}  // namespace quorvel
