#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::test {

// A program a test starts, its output going to files, with its environment
// changed by `set` (NAME=VALUE) and `unset` (NAME). With `ownGroup` it leads a
// process group of its own, which signalGroup() reaches as a terminal's
// Ctrl-C would. The destructor kills what is still running and reaps it.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> arguments;
        std::vector<std::string> set;
        std::vector<std::string> unset;
        std::filesystem::path output = "/dev/null";
        std::filesystem::path errors = "/dev/null";
        bool ownGroup = false;
    };

    ChildProcess() = default;
    explicit ChildProcess(const Options& options) { start(options); }
    explicit ChildProcess(std::vector<std::string> arguments) {
        start(program(std::move(arguments)));
    }

    // A program with this process's environment and no output kept.
    static Options program(std::vector<std::string> arguments) {
        Options options;
        options.arguments = std::move(arguments);
        return options;
    }
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const Options& options) {
        kill();
        ownGroup_ = options.ownGroup;
        pid_ = ::fork();
        leader_ = pid_;
        if (pid_ != 0) return pid_ > 0;
        if (options.ownGroup) ::setpgid(0, 0);
        for (const std::string& name : options.unset) ::unsetenv(name.c_str());
        for (const std::string& entry : options.set) {
            const auto equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int err = ::open(options.errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in >= 0) ::dup2(in, 0);
        if (out >= 0) ::dup2(out, 1);
        if (err >= 0) ::dup2(err, 2);
        std::vector<char*> argv;
        for (const std::string& argument : options.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
    void signalGroup(int number) const {
        if (ownGroup_ && leader_ > 0) {
            ::kill(-leader_, number);
        } else {
            signal(number);
        }
    }

    // The exit status once the program ended within `bound`.
    std::optional<int> wait(std::chrono::milliseconds bound) {
        if (pid_ <= 0) return status_;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (true) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = status;
                return status_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The processes of its own group whose command line contains `part`.
    std::vector<pid_t> groupMembers(std::string_view part) const {
        std::vector<pid_t> found;
        if (!ownGroup_ || leader_ <= 0) return found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            if (::getpgid(pid) != leader_) continue;
            std::string command = readFile(entry.path() / "cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            if (command.find(part) != std::string::npos) found.push_back(pid);
        }
        return found;
    }

    // Waits until no process of its own group is left, as a shell waits for
    // a pipeline: what the program started in the background ends too.
    bool waitForGroup(std::chrono::milliseconds bound) {
        wait(bound);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (ownGroup_ && leader_ > 0 && ::kill(-leader_, 0) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return !running();
    }

    // Kills it, and what is left of its own group.
    void kill() {
        if (ownGroup_ && leader_ > 0) ::kill(-leader_, SIGKILL);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    pid_t pid_ = -1;
    pid_t leader_ = -1;  // the group's id, kept after the leader has ended
    bool ownGroup_ = false;
    std::optional<int> status_;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of `text` that contain `part`.
inline std::vector<std::string> linesContaining(const std::string& text, std::string_view part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

// Waits until more than `before` lines of the file contain `part`, checking
// every 50 ms; false once `bound` has passed.
inline bool waitForLines(const std::filesystem::path& path, std::string_view part,
                         std::chrono::seconds bound, std::size_t before = 0) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (linesContaining(readText(path), part).size() <= before) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Runs a shell command line and returns what it wrote to its standard output,
// or nothing when it failed.
inline std::optional<std::string> commandOutput(const std::string& line) {
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

}  // namespace quorvel::test
