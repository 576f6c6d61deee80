#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

// A private X server for one test: Xvfb picks a free display and writes its
// number to a pipe once it accepts connections, so nothing waits on a clock
// and no fixed display number can collide. display() is empty when Xvfb
// could not start.
class PrivateXServer {
public:
    explicit PrivateXServer(std::string screen = "640x480x24",
                            std::vector<std::string> extraArguments = {}) {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test that dies (a sanitizer report) takes its server along.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(ready[0]);
            std::vector<std::string> arguments = {
                "Xvfb",      "-displayfd", std::to_string(ready[1]),
                "-nolisten", "tcp",        "-noreset",
                "-screen",   "0",          screen};
            arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv("/usr/bin/Xvfb", argv.data());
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
        terminate();
        if (heldListener_ >= 0) ::close(heldListener_);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }

    // Runs a program against this server and waits for it; true when it
    // exits with 0.
    bool run(const std::vector<std::string>& arguments) const {
        if (display_.empty() || arguments.empty()) return false;
        pid_t child = ::fork();
        if (child == 0) {
            ::setenv("DISPLAY", display_.c_str(), 1);
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Ends the server now, as a crash or logout would.
    void terminate() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Ends the server as terminate() does, but its display stays dead until
    // this object goes: a client that dials it again is refused. After
    // terminate() -displayfd hands the freed number to the next server that
    // starts, often another test's within milliseconds, and a client that
    // reconnects by name reaches that one. The number is claimed by the
    // server's listening socket on the abstract name, which clients try
    // first; it is taken over before the server ends and then shut, so it
    // refuses connections and no server can bind the name. False when it
    // could not be taken over (the server is ended all the same).
    bool terminateHoldingDisplay() {
        if (pid_ > 0 && !display_.empty()) heldListener_ = takeOverListener();
        terminate();
        if (heldListener_ < 0) return false;
        ::shutdown(heldListener_, SHUT_RDWR);
        return true;
    }

private:
    // A duplicate of the server's listening socket on "\0/tmp/.X11-unix/X<n>",
    // or -1.
    int takeOverListener() const {
        const std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
        // Debian 12's <sys/pidfd.h> declares its calls without C linkage for
        // C++, so they are made as system calls.
        const int server = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (server < 0) return -1;
        int found = -1;
        const std::string descriptors = "/proc/" + std::to_string(pid_) + "/fd";
        if (DIR* directory = ::opendir(descriptors.c_str())) {
            const dirent* entry = nullptr;
            while (found < 0 && (entry = ::readdir(directory)) != nullptr) {
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
                const int copy = static_cast<int>(
                    ::syscall(SYS_pidfd_getfd, server, std::atoi(entry->d_name), 0));
                if (copy < 0) continue;
                sockaddr_un address{};
                socklen_t length = sizeof address;
                int listening = 0;
                socklen_t size = sizeof listening;
                const std::size_t prefix = offsetof(sockaddr_un, sun_path) + 1;
                if (::getsockname(copy, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                    address.sun_family == AF_UNIX && length > prefix &&
                    address.sun_path[0] == '\0' &&
                    std::string_view(address.sun_path + 1, length - prefix) == name &&
                    ::getsockopt(copy, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
                    listening) {
                    found = copy;
                } else {
                    ::close(copy);
                }
            }
            ::closedir(directory);
        }
        ::close(server);
        return found;
    }

    pid_t pid_ = -1;
    std::string display_;
    int heldListener_ = -1;
};

// Xvfb's screen cannot grow past the size it started with, so the server
// starts at 6784 x 1088 and its one output "screen" is put on an added
// 1280 x 800 mode, shrunk to it and primary: room for four receiver
// displays beside it. display() is empty when any step failed.
class PrivateRandrXServer {
public:
    PrivateRandrXServer() : server_("6784x1088x24") {
        if (server_.display().empty()) return;
        ready_ = server_.run({"xrandr", "--newmode", "quorvel1280x800", "60", "1280", "1280",
                              "1280", "1280", "800", "800", "800", "800"}) &&
                 server_.run({"xrandr", "--addmode", "screen", "quorvel1280x800"}) &&
                 server_.run({"xrandr", "--output", "screen", "--mode", "quorvel1280x800", "--fb",
                              "1280x800", "--primary"});
    }
    const std::string& display() const {
        static const std::string none;
        return ready_ ? server_.display() : none;
    }
    bool run(const std::vector<std::string>& arguments) const { return server_.run(arguments); }

private:
    PrivateXServer server_;
    bool ready_ = false;
};

}  // namespace quorvel::test
