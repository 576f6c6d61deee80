#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel {

// One thread that runs blocking or long work (an encoder's start, a code's
// key stretching) in order, off the I/O threads and the main actor. Work
// that is still queued when it is destroyed runs first. Every job holds its
// worker, so the last owner to let go is a job that has finished, on the
// worker's own thread (which then ends by itself), or an owner that finds the
// worker idle: no caller, the main actor least of all, ever waits for a job
// to end. A job reports back by posting to its owner's queue.
//
// A worker whose owners all let go while a job runs ends with no one waiting
// for it, so a process that leaves waits for `waitForJobsInFlight` first:
// what a job and the state it holds touch (the crypto library's tables
// among them) is torn down at exit.
//
// Threads: `post` from any thread; jobs run on the worker's thread.
class BlockingWorker : public std::enable_shared_from_this<BlockingWorker> {
public:
    BlockingWorker();
    ~BlockingWorker();
    BlockingWorker(const BlockingWorker&) = delete;
    BlockingWorker& operator=(const BlockingWorker&) = delete;

    void post(std::function<void()> work);

    // Waits until every job posted to any worker has run and let go of what
    // it held, for at most `bound`; false when some job still runs then.
    static bool waitForJobsInFlight(std::chrono::milliseconds bound);

private:
    // Shared with the thread, which may outlive the worker by the last
    // moments of its loop.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> work;
        bool stopping = false;
    };

    static void run(const std::shared_ptr<State>& state);

    const std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

}  // namespace quorvel
