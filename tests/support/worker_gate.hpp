#pragma once

#include <future>

#include "core/runtime/blocking_worker.hpp"

namespace quorvel::test {

// Holds a worker busy until released, so that what is posted after it waits
// on the worker as a code's stretching does while it runs.
class WorkerGate {
public:
    explicit WorkerGate(BlockingWorker& worker) {
        worker.post([opened = opened_.get_future().share()] { opened.wait(); });
    }
    ~WorkerGate() { open(); }
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    void open() {
        if (!isOpen_) opened_.set_value();
        isOpen_ = true;
    }

private:
    std::promise<void> opened_;
    bool isOpen_ = false;
};

}  // namespace quorvel::test
