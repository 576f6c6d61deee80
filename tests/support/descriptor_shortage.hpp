#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel::testing {

inline int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Lowers this process's descriptor limit (never the machine's) and takes
// every descriptor left under it; gives them back, and the limit, when it
// goes.
class DescriptorShortage {
public:
    DescriptorShortage() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(openDescriptorCount() + 16);
        ::setrlimit(RLIMIT_NOFILE, &low);
        while (true) {
            int fd = ::dup(STDERR_FILENO);
            if (fd < 0) break;
            taken_.push_back(fd);
        }
    }
    ~DescriptorShortage() {
        for (int fd : taken_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

    void release(int count) {
        for (int i = 0; i < count && !taken_.empty(); ++i) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// A manual runner that also keeps the delay of every delayed task, so a test
// can see how a listener spaces its attempts.
class RecordingRunner final : public TaskRunner {
public:
    void post(std::function<void()> task) override { runner_.post(std::move(task)); }
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override {
        // Queued before it is counted: a test that saw the count may move
        // time on and find the task due.
        TaskHandle handle = runner_.postDelayed(delay, std::move(task));
        std::lock_guard lock(mutex_);
        delays_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
        return handle;
    }
    std::uint64_t now() const override { return runner_.now(); }
    bool runsTasksInCurrentSequence() const override {
        return runner_.runsTasksInCurrentSequence();
    }

    std::vector<std::chrono::milliseconds> delays() const {
        std::lock_guard lock(mutex_);
        return delays_;
    }
    ManualTaskRunner& manual() { return runner_; }

private:
    ManualTaskRunner runner_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> delays_;
};

}  // namespace quorvel::testing
