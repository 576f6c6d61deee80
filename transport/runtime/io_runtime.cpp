#include "transport/runtime/io_runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

struct IoRuntime::Context {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
};

IoRuntime::IoRuntime(std::size_t threadCount) : context_(std::make_unique<Context>()) {
    if (threadCount == 0) threadCount = 1;
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] { context_->io.run(); });
    }
}

IoRuntime::~IoRuntime() {
    stop();
}

asio::io_context& IoRuntime::context() {
    return context_->io;
}

std::shared_ptr<SerialQueue> IoRuntime::makeQueue(std::string label) {
    return std::make_shared<SerialQueue>(context_->io, std::move(label));
}

std::shared_ptr<SerialQueue> IoRuntime::makeQueue(std::string label, SerialQueueTurns turns) {
    return std::make_shared<SerialQueue>(context_->io, std::move(label), turns);
}

void IoRuntime::stop() {
    context_->work.reset();
    context_->io.stop();
    for (auto& thread : threads_) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    threads_.clear();
}

}  // namespace quorvel
