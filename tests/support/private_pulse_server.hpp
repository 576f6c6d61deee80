#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

// A private PulseAudio daemon for one test: its own runtime and home
// directories, a Unix socket and one null sink "speakers" as the default.
// The daemon counts as ready once its socket accepts a connection.
// `serverAddress()` is empty when it could not start; `failure()` says why.
// Clients of this process reach it through PULSE_SERVER, which the
// constructor sets (and the destructor clears).
class PrivatePulseServer {
public:
    PrivatePulseServer() {
        if (::access("/usr/bin/pulseaudio", X_OK) != 0) {
            failure_ = "pulseaudio is not installed";
            return;
        }
        char pattern[] = "/tmp/quorvel-pulse-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            failure_ = "no temporary directory";
            return;
        }
        root_ = pattern;
        std::filesystem::create_directories(root_ / "run");
        std::filesystem::create_directories(root_ / "home");
        ::chmod((root_ / "run").c_str(), 0700);
        socket_ = (root_ / "run" / "native").string();
        {
            std::ofstream script(root_ / "default.pa");
            script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_
                   << "\nload-module module-null-sink sink_name=speakers rate=48000 channels=2"
                   << "\nset-default-sink speakers\n";
        }
        launch();
    }

    ~PrivatePulseServer() {
        stop();
        if (!address_.empty()) ::unsetenv("PULSE_SERVER");
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    const std::string& serverAddress() const { return address_; }
    const std::string& failure() const { return failure_; }
    const std::filesystem::path& root() const { return root_; }

    // Runs a pulseaudio-utils command against this server and waits for it.
    bool run(const std::vector<std::string>& arguments) const {
        pid_t child = spawn(arguments, "");
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Starts a command with `input` as its standard input; the caller waits.
    pid_t spawn(const std::vector<std::string>& arguments, const std::string& input) const {
        pid_t child = ::fork();
        if (child == 0) {
            ::setenv("PULSE_SERVER", address_.c_str(), 1);
            ::setenv("HOME", (root_ / "home").c_str(), 1);
            if (!input.empty()) {
                const int fd = ::open(input.c_str(), O_RDONLY);
                if (fd >= 0) ::dup2(fd, 0);
            }
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return child;
    }

    // Starts the daemon again on the same socket, as a server that comes back.
    bool restart() {
        stop();
        address_.clear();
        failure_.clear();
        launch();
        return !address_.empty();
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    void launch() {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
            ::setenv("HOME", (root_ / "home").c_str(), 1);
            ::unsetenv("PULSE_SERVER");
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            const std::string script = (root_ / "default.pa").string();
            ::execl("/usr/bin/pulseaudio", "pulseaudio", "-n", "--daemonize=no",
                    "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "-F",
                    script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) {
            failure_ = "fork failed";
            return;
        }
        // A generous bound: a loaded machine under sanitizers starts it slowly.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                failure_ = "pulseaudio exited while starting";
                return;
            }
            if (accepts()) {
                address_ = "unix:" + socket_;
                ::setenv("PULSE_SERVER", address_.c_str(), 1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        failure_ = "pulseaudio did not open its socket within 30 s";
        stop();
    }

    bool accepts() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::filesystem::path root_;
    std::string socket_;
    std::string address_;
    std::string failure_;
    pid_t pid_ = -1;
};

}  // namespace quorvel::test
