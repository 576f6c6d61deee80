#include "transport/runtime/io_runtime.hpp"

#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

IoRuntime::IoRuntime(std::size_t threadCount) : work_(asio::make_work_guard(context_)) {
    if (threadCount == 0) threadCount = 1;
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

IoRuntime::~IoRuntime() {
    stop();
}

std::shared_ptr<SerialQueue> IoRuntime::makeQueue(std::string label) {
    return std::make_shared<SerialQueue>(context_, std::move(label));
}

void IoRuntime::stop() {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    threads_.clear();
}

}  // namespace quorvel
