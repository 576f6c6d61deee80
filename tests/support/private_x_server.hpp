#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quorvel::test {

// A private X server for one test: Xvfb picks a free display and writes its
// number to a pipe once it accepts connections, so nothing waits on a clock
// and parallel tests never share a display.
class PrivateXServer {
public:
    explicit PrivateXServer(const char* screen = "640x480x24") {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp",
                    "-noreset", "-screen", "0", screen, static_cast<char*>(nullptr));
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
    ~PrivateXServer() { terminate(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }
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
    std::string display_;
};

}  // namespace quorvel::test
