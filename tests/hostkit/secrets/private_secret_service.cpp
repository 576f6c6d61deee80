/*
 * Starts a dbus-daemon and a gnome-keyring-daemon as child processes and points this process's
 * session bus variable at the new bus. The steps depend on each other: the bus reports its address
 * through a pipe, the keyring is started with that address, and a wait for its bus name shows that
 * it is ready. A failing step stores its reason in failure_, and the constructor then stops what
 * had started. The variable and the directory are left to the destructor. The environment belongs
 * to the whole process, so overlapping instances have to be destroyed in reverse order of
 * creation.
 */
#include "tests/hostkit/secrets/private_secret_service.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace quorvel::test {
// A helper, not a test: what it keeps to itself stays in an unnamed namespace,
// which the member functions below see.
namespace {

// The failure text for the keyring spells this out as 10 s, so the two change together.
constexpr int kStartTimeoutMilliseconds = 10'000;

// Copies the current environment without the overridden names, then appends the overrides, so no
// name appears with both an old and a new value.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        bool replaced = false;
        for (const std::string& o : overrides) {
            // Compares the name together with its '='. For "HOME=/x" that is the first five
            // characters, which match "HOME=/root" but not "HOMEDIR=/root". An override has to
            // contain '=': without it the length wraps to 0 and every entry would count as
            // replaced.
            if (text.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0) replaced = true;
        }
        if (!replaced) result.push_back(text);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

// The result points into `strings` and ends with the null that the spawn call expects. It is valid
// only while those strings are neither changed nor destroyed.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Spawns `arguments` with `stdinFd` / `extraFd` (as fd 3) when given.
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment, int stdinFd,
            int extraFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made in the child is not close-on-exec, so a pipe end opened with O_CLOEXEC
    // survives only under its new number, 0 here or 3 below.
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Both arrays point into the by-value parameters, which live until this function returns.
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    pid_t pid = -1;
    // Searches PATH for the program and returns an error number instead of setting errno.
    int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return status == 0 ? pid : -1;
}

// The first line written to `fd`, waiting at most the start timeout.
std::optional<std::string> readLine(int fd) {
    std::string line;
    // A pipe may hand over the line in pieces, so reading goes on until the newline arrives.
    while (line.find('\n') == std::string::npos) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, kStartTimeoutMilliseconds) <= 0) return std::nullopt;
        char buffer[256];
        ssize_t count = read(fd, buffer, sizeof buffer);
        // Zero means that all write ends are closed, as when the daemon exits before printing
        // anything.
        if (count <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    return line.substr(0, line.find('\n'));
}

// Waits, driven by bus signals rather than polling, until `name` has an owner
// (or, with `owned` false, none).
bool waitForName(const std::string& address, const char* name, bool owned) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        g_clear_error(&error);
        return false;
    }
    // The watch delivers its callbacks to the context that is the thread's default when it is
    // created, so this one is pushed first and then driven by the loop below.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct State {
        GMainLoop* loop;
        bool owned;
        bool reached = false;
    } state{g_main_loop_new(context, FALSE), owned};
    // GIO reports the present state of the name first, so a name that is already owned, or already
    // gone, ends the wait without any further change.
    guint watch = g_bus_watch_name_on_connection(
        connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* s = static_cast<State*>(data);
            if (s->owned) {
                s->reached = true;
                g_main_loop_quit(s->loop);
            }
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            auto* s = static_cast<State*>(data);
            if (!s->owned) {
                s->reached = true;
                g_main_loop_quit(s->loop);
            }
        },
        &state, nullptr);
    GSource* timeout = g_timeout_source_new(kStartTimeoutMilliseconds);
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
            // Quits without setting `reached`, which is how a timeout becomes a false result.
            g_main_loop_quit(static_cast<State*>(data)->loop);
            return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(timeout, context);
    g_main_loop_run(state.loop);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_bus_unwatch_name(watch);
    g_main_loop_unref(state.loop);
    g_main_context_pop_thread_default(context);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    // Let the unwatch finish its work on this context before dropping it.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
    return state.reached;
}

}  // namespace

PrivateSecretService::PrivateSecretService() {
    // Read before start() replaces the variable. An unset variable stays apart from an empty one,
    // so the destructor can restore either.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        previousBusAddress_ = previous;
    if (!start()) {
        // The keyring is a client of the bus, so it goes first. A process that was not started is
        // skipped.
        stopProcess(keyringPid_);
        stopProcess(busPid_);
    }
}

bool PrivateSecretService::start() {
    char pattern[] = "/tmp/quorvel-secret-service-XXXXXX";
    if (!mkdtemp(pattern)) {
        failure_ = "cannot create a temporary directory";
        return false;
    }
    // Set only once the directory exists; the destructor removes nothing while this is empty.
    root_ = pattern;
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::create_directories(root_ / "home");
    // A runtime directory is expected to be accessible to its owner alone.
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);

    // A session bus without service directories: nothing is activated on it.
    std::filesystem::path config = root_ / "bus.conf";
    // The temporary stream is closed at the end of this statement, so the configuration is
    // complete on disk before the daemon reads it.
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)"
        << (root_ / "run").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    int addressPipe[2];
    if (pipe2(addressPipe, O_CLOEXEC) != 0) {
        failure_ = "cannot create a pipe";
        return false;
    }
    // The pipe's write end becomes descriptor 3, matching --print-address=3. With --nofork the
    // daemon stays our direct child, so this pid is the one to signal and wait for.
    busPid_ =
        spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"},
              environmentWith({}), -1, addressPipe[1]);
    // With our own copy closed, a daemon that dies early shows up as end of file instead of a full
    // timeout.
    close(addressPipe[1]);
    std::optional<std::string> address = busPid_ > 0 ? readLine(addressPipe[0]) : std::nullopt;
    close(addressPipe[0]);
    if (!address || address->empty()) {
        failure_ = "dbus-daemon did not start (is the dbus package installed?)";
        return false;
    }
    busAddress_ = *address;
    // Libraries in this process find the bus through this variable.
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);

    // Close-on-exec, so that the daemon sees the end of the password: only
    // the duplicated descriptor survives into the child.
    int passwordPipe[2];
    if (pipe2(passwordPipe, O_CLOEXEC) != 0) {
        failure_ = "cannot create a pipe";
        return false;
    }
    // HOME and the runtime directory lie under the temporary root, so the user's own keyring files
    // are not used. The password is read from standard input.
    keyringPid_ =
        spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              environmentWith({"HOME=" + (root_ / "home").string(),
                               "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                               "DBUS_SESSION_BUS_ADDRESS=" + busAddress_}),
              passwordPipe[0], -1);
    close(passwordPipe[0]);
    // An empty password would make the daemon prompt, which fails without a display.
    const char password[] = "test-password";
    // Leaves out the terminating zero, which would otherwise become part of the password: 13 of
    // the array's 14 bytes are written.
    bool written = write(passwordPipe[1], password, sizeof password - 1) ==
                   static_cast<ssize_t>(sizeof password - 1);
    close(passwordPipe[1]);
    if (keyringPid_ <= 0 || !written) {
        failure_ = "gnome-keyring-daemon did not start (is the gnome-keyring package installed?)";
        return false;
    }
    // A successful spawn only shows that the process began; owning the name shows that requests
    // can reach it.
    if (!waitForName(busAddress_, "org.freedesktop.secrets", true)) {
        failure_ = "gnome-keyring-daemon did not offer org.freedesktop.secrets within 10 s";
        return false;
    }
    return true;
}

void PrivateSecretService::stopKeyring() {
    stopProcess(keyringPid_);
    // The process has ended by now, but the bus gives up the name only when it notices the closed
    // connection.
    waitForName(busAddress_, "org.freedesktop.secrets", false);
}

void PrivateSecretService::stopProcess(pid_t& pid) {
    // For kill, 0 and -1 address whole groups of processes, so an unset pid must not get that far.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // Waiting reaps the child, and the reset below turns a second stop into a no-op.
    waitpid(pid, &status, 0);
    pid = -1;
}

PrivateSecretService::~PrivateSecretService() {
    stopProcess(keyringPid_);
    stopProcess(busPid_);
    if (previousBusAddress_) {
        setenv("DBUS_SESSION_BUS_ADDRESS", previousBusAddress_->c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    std::error_code ignored;
    // The overload with an error code reports failures without throwing, as a destructor must not
    // throw.
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

}  // namespace quorvel::test
