#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>

#include "app/ui/single_instance.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::qtApplication;
using testing::runEventsUntil;

// Connects, sends one command and tells whether the server hung up without an
// answer (0). Runs in the child, so it reports through its exit status only.
int connectAsPeer(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return 4;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 5;
    // A server that refuses the peer may hang up before the command is sent.
    if (::send(fd, "status\n", 7, MSG_NOSIGNAL) != 7) {
        const bool hungUp = errno == EPIPE || errno == ECONNRESET;
        ::close(fd);
        return hungUp ? 0 : 6;
    }
    char answer[64];
    const auto got = ::recv(fd, answer, sizeof(answer), 0);
    ::close(fd);
    return got <= 0 ? 0 : 7;
}

// The Qt host's socket refuses a peer of another user even when the file's
// mode lets it in; the headless host's socket has the same test.
TEST(SingleInstancePeer, APeerSetuidToNobodyIsRefused) {
    if (::getuid() != 0) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "CI runs this as root: changing to another user needs it";
        }
        GTEST_SKIP() << "changing to another user needs root";
    }
    qtApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ManualTaskRunner runner;
    SingleInstance instance(runner, folder.filePath("host.socket"));
    int served = 0;
    ASSERT_TRUE(instance.listen([&](const QByteArray& command) {
        ++served;
        return QByteArray("ok ") + command;
    }));
    const std::string path = instance.serverName().toStdString();
    ::chmod(folder.path().toStdString().c_str(), 0755);
    ::chmod(path.c_str(), 0666);

    // The child reports through a pipe: the Qt process may reap it itself.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_NONBLOCK), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        const char outcome = static_cast<char>(::setuid(65534) != 0 ? 3 : connectAsPeer(path));
        (void)!::write(report[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    char outcome = -1;
    EXPECT_TRUE(runEventsUntil([&] { return outcome != -1 || ::read(report[0], &outcome, 1) == 1; },
                               20'000));
    ::close(report[0]);
    ::waitpid(child, nullptr, WNOHANG);
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(served, 0);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
