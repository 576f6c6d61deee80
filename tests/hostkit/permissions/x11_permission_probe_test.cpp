#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hostkit/permissions/host_permission_probe.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace {

// A private X server for one test: Xvfb picks a free display and writes its
// number to a pipe once it accepts connections, so nothing waits on a clock.
class PrivateXServer {
public:
    PrivateXServer() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            std::string fd = std::to_string(ready[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp",
                    "-noreset", "-screen", "0", "640x480x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char buffer[16] = {};
        std::string number;
        ssize_t n;
        while ((n = ::read(ready[0], buffer, sizeof buffer)) > 0) {
            number.append(buffer, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
        ::close(ready[0]);
        if (!number.empty() && number.back() == '\n') number.pop_back();
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateXServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(X11PermissionProbe, AReachableServerGrantsCaptureAndEventPosting) {
    PrivateXServer server;
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    PermissionEnvironment environment;
    environment.display = server.display();
    environment.uinputDevice = "/nonexistent/uinput";
    LinuxHostPermissionProbe probe(environment);
    EXPECT_TRUE(probe.isGranted(HostPermission::screenCapture));
    EXPECT_TRUE(probe.isGranted(HostPermission::accessibility));  // Xvfb offers XTEST
}

}  // namespace
}  // namespace quorvel
