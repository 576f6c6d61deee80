#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/support/uuid.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Runs the real host as a child process with its own configuration folder and
// a session bus that does not exist, as on a machine without a desktop: it
// must start (showing why it has no identity), print its status, and stop in
// order on SIGTERM.
TEST(HeadlessHostProcess, StartsPrintsItsStatusAndStopsCleanlyOnSigterm) {
    fs::path root = fs::temp_directory_path() / ("qv-host-" + Uuid::random().lowercasedString());
    fs::create_directories(root / "config");

    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(),
                 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::execl(QUORVEL_HOST_EXECUTABLE, QUORVEL_HOST_EXECUTABLE, "--headless",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);

    FILE* lines = ::fdopen(output[0], "r");
    ASSERT_NE(lines, nullptr);
    char buffer[4096];
    std::string first;
    if (std::fgets(buffer, sizeof buffer, lines) != nullptr) first = buffer;
    EXPECT_EQ(first.rfind("status: ", 0), 0u) << first;

    ASSERT_EQ(::kill(child, SIGTERM), 0);
    while (std::fgets(buffer, sizeof buffer, lines) != nullptr) {
    }
    std::fclose(lines);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(root / "config" / "quorvel" / "defaults.json"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace quorvel
