#include "transport/control/control_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

// A manual runner that also keeps the delay of every delayed task, so a test
// can see how the listener spaces its attempts.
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

int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Lowers the process's descriptor limit and takes every descriptor left
// under it; gives them back, and the limit, when it goes.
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

bool connectTo(int fd, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Out of descriptors, a waiting peer cannot be taken: the listener must wait
// between attempts (50 ms, doubling up to 1 s) instead of spinning, say so
// once, and take the peer as soon as a descriptor frees.
TEST(ControlListener, OutOfDescriptorsRetriesSpacedAndAcceptsOnceOneFrees) {
    IoRuntime runtime(1);
    auto runner = std::make_shared<RecordingRunner>();
    std::ostringstream logText;
    auto log = std::make_shared<spdlog::logger>(
        "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(logText));
    std::mutex mutex;
    std::vector<std::shared_ptr<ControlStream>> accepted;
    auto listener = ControlListener::listen(
        runtime.context(), "127.0.0.1", 0,
        [&](std::shared_ptr<ControlStream> stream, ControlEndpoint) {
            std::lock_guard lock(mutex);
            accepted.push_back(std::move(stream));
        },
        ControlListener::Options{runner, log});
    auto acceptedCount = [&] {
        std::lock_guard lock(mutex);
        return accepted.size();
    };

    // Connecting takes no new descriptor, so the peers' sockets are made first.
    const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int second = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    {
        DescriptorShortage shortage;
        ASSERT_TRUE(connectTo(first, listener->port()));

        const std::vector<std::chrono::milliseconds> expected = {50ms,  100ms,  200ms, 400ms,
                                                                 800ms, 1000ms, 1000ms};
        for (std::size_t attempt = 0; attempt < expected.size(); ++attempt) {
            ASSERT_TRUE(waitFor([&] { return runner->delays().size() == attempt + 1; }))
                << "wait " << attempt;
            EXPECT_EQ(runner->delays()[attempt], expected[attempt]) << "wait " << attempt;
            // Nothing runs before the wait is over.
            runner->manual().advance(expected[attempt] - 1ms);
            EXPECT_EQ(runner->delays().size(), attempt + 1);
            runner->manual().advance(1ms);
        }
        ASSERT_TRUE(waitFor([&] { return runner->delays().size() == expected.size() + 1; }));
        EXPECT_EQ(runner->delays().back(), 1000ms);
        EXPECT_EQ(acceptedCount(), 0u);

        // One for each peer's socket, and one more: the kernel takes a
        // descriptor before it looks for a waiting peer.
        shortage.release(3);
        runner->manual().advance(1000ms);
        ASSERT_TRUE(waitFor([&] { return acceptedCount() == 1; }));
        // From the first success on, the listener accepts without waiting.
        const auto waits = runner->delays().size();
        ASSERT_TRUE(connectTo(second, listener->port()));
        ASSERT_TRUE(waitFor([&] { return acceptedCount() == 2; }));
        EXPECT_EQ(runner->delays().size(), waits);
    }
    log->flush();
    std::string text = logText.str();
    EXPECT_NE(text.find("descriptors"), std::string::npos);
    EXPECT_EQ(text.find('\n'), text.rfind('\n')) << "logged more than once:\n" << text;

    listener->close();
    ::close(first);
    ::close(second);
}

}  // namespace
}  // namespace quorvel
