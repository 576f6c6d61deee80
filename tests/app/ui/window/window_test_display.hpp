#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/ui/window/window_style.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel::testing {

// The main window's tests run on a private X server with a real window
// manager (openbox), so windows get focus, stacking and window-modal dialogs
// as on a desktop. The server picks its own display (-displayfd); openbox
// says it is up by running its startup command, which writes to a FIFO the
// test reads within a generous bound. One display and one QApplication per
// test process; the application is never torn down (Qt crashes among the
// exit-time destructors), the window manager and the server end with the
// process. `problem()` is empty when the display is up.
class WindowTestDisplay {
public:
    static WindowTestDisplay& instance() {
        static WindowTestDisplay display;
        return display;
    }

    const std::string& problem() const { return problem_; }

    QApplication& application() {
        static int argc = 1;
        static char name[] = "quorvel_window_ui_tests";
        static char* argv[] = {name, nullptr};
        static QApplication* app = [] {
            auto* created = new QApplication(argc, argv);
            applyLightAppearance(*created);
            return created;
        }();
        return *app;
    }

private:
    WindowTestDisplay() : server_("1600x1000x24") {
        if (server_.display().empty()) {
            problem_ = "Xvfb did not start";
            return;
        }
        ::setenv("DISPLAY", server_.display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Qt's own accessibility bridge stays off here: these tests drive
        // the widgets directly.
        ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        startWindowManager();
    }

    void startWindowManager() {
        char folder[] = "/tmp/quorvel-openbox-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            problem_ = "no temporary folder for openbox";
            return;
        }
        folder_ = folder;
        const std::string fifo = folder_ + "/ready";
        if (::mkfifo(fifo.c_str(), 0600) != 0) {
            problem_ = "no FIFO for openbox";
            return;
        }
        const int ready = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const std::string startup = "sh -c 'echo ready > " + fifo + "'";
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test that dies takes its window manager along.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::setenv("HOME", folder_.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
            ::execlp("openbox", "openbox", "--sm-disable", "--startup", startup.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pollfd wait{ready, POLLIN, 0};
        // A loaded machine gets a generous bound; a window manager that
        // never comes up fails the test here instead of later.
        const int got = ::poll(&wait, 1, 60000);
        ::close(ready);
        if (got != 1) problem_ = "openbox did not start within 60 s";
    }

    ~WindowTestDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    test::PrivateXServer server_;
    pid_t pid_ = -1;
    std::string folder_;
    std::string problem_;
};

// Fails under CI, skips elsewhere, when the display is not there.
#define QUORVEL_REQUIRE_WINDOW_DISPLAY()                                                   \
    do {                                                                                   \
        const auto& problem = ::quorvel::testing::WindowTestDisplay::instance().problem(); \
        if (!problem.empty()) {                                                            \
            if (std::getenv("CI") != nullptr) FAIL() << problem;                           \
            GTEST_SKIP() << problem;                                                       \
        }                                                                                  \
    } while (false)

}  // namespace quorvel::testing
