/*
 * Starts a program by filling in spawn attributes and file actions step by step, then spawning it
 * and handing the child to a waiting thread. One status value runs through the setup, so the first
 * failure skips the remaining steps and becomes the returned error. The same code also reads the
 * session's desktop names and the host's own folder.
 */
#include "hostkit/desktop/linux_desktop_launcher.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace quorvel {

namespace {

// Owns the spawn attributes and file actions for one launch.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    // Set only after a successful init, because destroying an object that was never initialised is
    // undefined.
    bool attributesReady = false;
    bool actionsReady = false;

    ~SpawnSetup() {
        if (actionsReady) posix_spawn_file_actions_destroy(&actions);
        if (attributesReady) posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

DesktopLauncher::Launch LinuxDesktopLauncher::launch(const std::vector<std::string>& argv) {
    Launch result;
    if (argv.empty() || argv.front().empty()) {
        result.error = std::make_error_code(std::errc::invalid_argument);
        return result;
    }
    SpawnSetup setup;
    int status = posix_spawnattr_init(&setup.attributes);
    if (status == 0) {
        setup.attributesReady = true;
        // A session of its own: the terminal's or the host's signals (a
        // Ctrl-C of a headless host) do not reach it.
        status = posix_spawnattr_setflags(&setup.attributes,
                                          POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    }
    // Without an empty mask the child would inherit the signals blocked in the calling thread.
    if (status == 0) {
        sigset_t none;
        sigemptyset(&none);
        status = posix_spawnattr_setsigmask(&setup.attributes, &none);
    }
    if (status == 0) {
        status = posix_spawn_file_actions_init(&setup.actions);
        if (status == 0) setup.actionsReady = true;
    }
    for (int descriptor = 0; status == 0 && descriptor <= 2; ++descriptor) {
        status = posix_spawn_file_actions_addopen(&setup.actions, descriptor, "/dev/null",
                                                  descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    if (status != 0) {
        result.error = std::error_code(status, std::generic_category());
        return result;
    }
    // The array must end in a null pointer. Its pointers borrow argv's strings, which outlive the
    // spawn call.
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = -1;
    status = posix_spawnp(&pid, arguments.front(), &setup.actions, &setup.attributes,
                          arguments.data(), environ);
    // The error number comes back as the return value, not in errno.
    if (status != 0) {
        result.error = std::error_code(status, std::generic_category());
        return result;
    }
    // The pid is captured by value because the thread outlives this call. A signal that interrupts
    // the wait only restarts it.
    std::thread([pid] {
        int ended = 0;
        while (::waitpid(pid, &ended, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    result.pid = pid;
    return result;
}

DesktopSession currentDesktopSession() {
    DesktopSession session;
    if (const char* names = std::getenv("XDG_CURRENT_DESKTOP")) session.currentDesktop = names;
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) session.installFolder = executable.parent_path();
    return session;
}

}  // namespace quorvel
