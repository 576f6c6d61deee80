#include "core/runtime/blocking_worker.hpp"

namespace quorvel {

namespace {

// The jobs posted to every worker of the process and not yet done with.
struct JobsInFlight {
    std::mutex lock;
    std::condition_variable done;
    std::size_t count = 0;
};

JobsInFlight& jobsInFlight() {
    // Never destroyed: a worker's thread may count a job down during exit.
    static auto* jobs = new JobsInFlight;
    return *jobs;
}

void countJobDone() {
    JobsInFlight& jobs = jobsInFlight();
    {
        std::lock_guard guard(jobs.lock);
        --jobs.count;
    }
    jobs.done.notify_all();
}

}  // namespace

bool BlockingWorker::waitForJobsInFlight(std::chrono::milliseconds bound) {
    JobsInFlight& jobs = jobsInFlight();
    std::unique_lock guard(jobs.lock);
    return jobs.done.wait_for(guard, bound, [&] { return jobs.count == 0; });
}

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
        std::lock_guard guard(jobsInFlight().lock);
        ++jobsInFlight().count;
    }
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
        countJobDone();
        guard.lock();
    }
}

}  // namespace quorvel
