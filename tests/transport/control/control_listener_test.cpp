#include "transport/control/control_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "tests/support/descriptor_shortage.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using testing::DescriptorShortage;
using testing::RecordingRunner;
using testing::waitFor;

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

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
