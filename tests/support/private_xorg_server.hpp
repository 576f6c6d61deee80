#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::test {

// A private Xorg for one test, with the dummy driver: 16 outputs, each with
// a CRTC of its own, DUMMY0 the one connected monitor at 1024 x 768. Unlike
// Xvfb's single CRTC, a mode put on another output is a second screen area
// the pointer can enter. The server reads a config file of its own (no
// system config folder, no input hotplug, no TCP) from a private folder,
// picks a free display and writes its number to a pipe once it accepts
// connections. display() is empty when it could not start; why() tells.
class PrivateXorgServer {
public:
    PrivateXorgServer() {
        if (::access("/usr/bin/Xorg", X_OK) != 0 ||
            !std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so")) {
            why_ = "Xorg with the dummy driver is not installed";
            return;
        }
        char folder[] = "/tmp/quorvel-xorg-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            why_ = "no private folder";
            return;
        }
        folder_ = folder;
        std::filesystem::create_directory(folder_ / "conf.d");
        std::ofstream(folder_ / "xorg.conf") << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
)";
        int ready[2];
        if (::pipe(ready) != 0) {
            why_ = "no pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test that dies (a sanitizer report) takes its server along.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(ready[0]);
            std::vector<std::string> arguments = {"Xorg",
                                                  "-config",
                                                  (folder_ / "xorg.conf").string(),
                                                  "-configdir",
                                                  (folder_ / "conf.d").string(),
                                                  "-logfile",
                                                  (folder_ / "xorg.log").string(),
                                                  "-displayfd",
                                                  std::to_string(ready[1]),
                                                  "-nolisten",
                                                  "tcp",
                                                  "-noreset",
                                                  "-novtswitch",
                                                  "-sharevts"};
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                ::dup2(quiet, 1);
                ::dup2(quiet, 2);
            }
            ::execv("/usr/bin/Xorg", argv.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        // Xorg writes the number once it listens; a server that dies first
        // closes the pipe, so nothing here waits on a clock.
        char buffer[16] = {};
        std::string number;
        ssize_t n;
        while ((n = ::read(ready[0], buffer, sizeof buffer)) > 0) {
            number.append(buffer, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
        ::close(ready[0]);
        if (!number.empty() && number.back() == '\n') number.pop_back();
        if (number.empty()) {
            why_ = "Xorg did not start; see " + (folder_ / "xorg.log").string();
            terminate();
            return;
        }
        display_ = ":" + number;
    }
    ~PrivateXorgServer() {
        terminate();
        if (!folder_.empty() && display_.size() > 0) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    PrivateXorgServer(const PrivateXorgServer&) = delete;
    PrivateXorgServer& operator=(const PrivateXorgServer&) = delete;

    const std::string& display() const { return display_; }
    const std::string& why() const { return why_; }

    // Runs a program against this server and waits for it; true when it
    // exits with 0. Its output goes to `output` when given.
    bool run(const std::vector<std::string>& arguments, std::string* output = nullptr) const {
        if (display_.empty() || arguments.empty()) return false;
        int pipe[2] = {-1, -1};
        if (output && ::pipe(pipe) != 0) return false;
        pid_t child = ::fork();
        if (child == 0) {
            ::setenv("DISPLAY", display_.c_str(), 1);
            if (output) {
                ::dup2(pipe[1], 1);
                ::close(pipe[0]);
                ::close(pipe[1]);
            }
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (output) {
            ::close(pipe[1]);
            output->clear();
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0)
                output->append(buffer, static_cast<std::size_t>(n));
            ::close(pipe[0]);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // What an outside tool prints: `xrandr --listmonitors`, `xdotool
    // getmouselocation`.
    std::string read(const std::vector<std::string>& arguments) const {
        std::string output;
        run(arguments, &output);
        return output;
    }

    // Ends the server now, as a crash or logout would.
    void terminate() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::filesystem::path folder_;
    std::string display_;
    std::string why_;
};

}  // namespace quorvel::test
