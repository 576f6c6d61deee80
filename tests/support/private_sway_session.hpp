#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::test {

// A private headless sway for one test. sway refuses to run as root, so under
// root it runs as nobody in a runtime folder of nobody's, and root reaches its
// Wayland and IPC sockets there; any other user runs it as themselves. Its configuration's first
// command writes to a FIFO once sway listens, so nothing waits on a clock beyond a generous bound.
// swaySocket() is empty when sway could not start.
class PrivateSwaySession {
public:
    PrivateSwaySession() {
        // Root hands sway to nobody; anyone else runs it as themselves.
        const bool root = ::geteuid() == 0;
        if (::access("/usr/bin/sway", X_OK) != 0 ||
            (root && ::access("/usr/bin/setpriv", X_OK) != 0))
            return;
        const passwd* nobody = root ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
        const group* nogroup = root ? ::getgrnam("nogroup") : ::getgrgid(::getegid());
        if (nobody == nullptr || nogroup == nullptr) return;
        char pattern[] = "/tmp/quorvel-sway-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        base_ = pattern;
        const std::filesystem::path run = base_ / "run";
        const std::filesystem::path ready = run / "ready";
        const std::filesystem::path config = base_ / "config";
        ::chmod(base_.c_str(), 0755);
        if (::mkdir(run.c_str(), 0700) != 0 || ::mkfifo(ready.c_str(), 0600) != 0) return;
        if (root && (::chown(run.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0 ||
                     ::chown(ready.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0))
            return;
        std::ofstream(config) << "xwayland disable\nexec sh -c 'echo ready > " << ready.string()
                              << "'\n";
        ::chmod(config.c_str(), 0644);
        // Read and write: the FIFO never reports a hang-up before sway writes.
        const int signal = ::open(ready.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (signal < 0) return;
        const std::string socket = (run / "ipc.sock").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::clearenv();
            ::setenv("PATH", "/usr/bin:/bin", 1);
            ::setenv("HOME", run.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
            ::setenv("SWAYSOCK", socket.c_str(), 1);
            ::setenv("WLR_BACKENDS", "headless", 1);
            ::setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
            ::setenv("WLR_RENDERER", "pixman", 1);
            const int log = ::open((base_ / "sway.log").c_str(), O_WRONLY | O_CREAT, 0644);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            // A new user clears the parent-death signal: setpriv sets it again,
            // so a test that dies takes its sway along.
            std::vector<std::string> arguments = {"/usr/bin/setpriv", "--reuid=nobody",
                                                  "--regid=nogroup",  "--clear-groups",
                                                  "--pdeathsig",      "TERM"};
            if (!root) arguments.clear();
            arguments.insert(arguments.end(), {"/usr/bin/sway", "-c", config.string()});
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool started = false;
        while (pid_ > 0 && !started && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{signal, POLLIN, 0};
            started = ::poll(&wait, 1, 200) == 1 && (wait.revents & POLLIN) != 0;
            if (!started && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        }
        ::close(signal);
        if (!started) return;
        for (const auto& entry : std::filesystem::directory_iterator(run)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock")
                waylandDisplay_ = entry.path().string();
        }
        if (!waylandDisplay_.empty()) swaySocket_ = socket;
    }
    ~PrivateSwaySession() {
        terminate();
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }
    PrivateSwaySession(const PrivateSwaySession&) = delete;
    PrivateSwaySession& operator=(const PrivateSwaySession&) = delete;

    const std::string& swaySocket() const { return swaySocket_; }
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    // A folder of the test's own, beside sway's.
    const std::filesystem::path& directory() const { return base_; }

    // SIGSTOP freezes it, so nothing it would answer comes; SIGCONT before
    // the end of the test, as a stopped sway never ends.
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }

    void terminate() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path base_;
    pid_t pid_ = -1;
    std::string swaySocket_;
    std::string waylandDisplay_;
};

}  // namespace quorvel::test
