#include "core/runtime/blocking_worker.hpp"

namespace quorvel {

BlockingWorker::BlockingWorker() : thread_([state = state_] { run(state); }) {}

BlockingWorker::~BlockingWorker() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void BlockingWorker::post(std::function<void()> work) {
    {
        std::lock_guard guard(state_->lock);
        state_->work.push_back([self = shared_from_this(), work = std::move(work)] { work(); });
    }
    state_->wake.notify_one();
}

void BlockingWorker::run(const std::shared_ptr<State>& state) {
    std::unique_lock guard(state->lock);
    for (;;) {
        state->wake.wait(guard, [&] { return state->stopping || !state->work.empty(); });
        if (state->work.empty()) return;
        auto next = std::move(state->work.front());
        state->work.pop_front();
        guard.unlock();
        next();
        // Released before the lock is taken again: the job may hold the
        // worker's last reference, whose destruction takes the lock.
        next = nullptr;
        guard.lock();
    }
}

}  // namespace quorvel
