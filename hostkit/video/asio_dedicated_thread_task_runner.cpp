/*
 * Gives an AsioMainActor loop a thread of its own and forwards every task and timer to it. The
 * constructor starts the thread, which stays in run() until the destructor calls quit().
 */
#include "hostkit/video/asio_dedicated_thread_task_runner.hpp"

#include <pthread.h>

#include "hostkit/runtime/asio_main_actor.hpp"

namespace quorvel {

AsioDedicatedThreadTaskRunner::AsioDedicatedThreadTaskRunner(const std::string& label)
    : loop_(std::make_shared<AsioMainActor>()), thread_([loop = loop_, name = label.substr(0, 15)] {
          // The lambda holds its own reference to the loop, so run() can finish after the runner
          // is gone.
          pthread_setname_np(pthread_self(), name.c_str());
          loop->run();
      }) {}

AsioDedicatedThreadTaskRunner::~AsioDedicatedThreadTaskRunner() {
    // Quit comes before the join, which would otherwise wait on a loop still running. A thread
    // cannot join itself, hence the detach when the last owner lets go inside a task.
    loop_->quit();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void AsioDedicatedThreadTaskRunner::post(std::function<void()> task) {
    loop_->post(std::move(task));
}

TaskHandle AsioDedicatedThreadTaskRunner::postDelayed(std::chrono::nanoseconds delay,
                                                      std::function<void()> task) {
    return loop_->postDelayed(delay, std::move(task));
}

std::uint64_t AsioDedicatedThreadTaskRunner::now() const {
    return loop_->now();
}

bool AsioDedicatedThreadTaskRunner::runsTasksInCurrentSequence() const {
    // Only its own thread: the loop counts the thread that made it as its
    // sequence until this thread enters run().
    return std::this_thread::get_id() == thread_.get_id() && loop_->runsTasksInCurrentSequence();
}

}  // namespace quorvel
