#pragma once

// A private D-Bus system bus and avahi-daemon for one test, inside a network
// namespace of their own (so no multicast leaves the machine) and a mount
// namespace with a fresh /run/avahi-daemon (so the machine's own daemon, if
// any, is left alone). The bus socket is a path in a temporary folder, which
// the test process reaches from its own namespace.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace quorvel::testing {

class PrivateAvahiDaemon {
public:
    // Why the daemon cannot run here, or nothing when it can.
    static std::optional<std::string> unavailableReason() {
        for (const char* program :
             {"/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon", "/usr/sbin/ip", "/bin/sh"}) {
            if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
        }
        const pid_t child = ::fork();
        if (child == 0) _exit(::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return std::string("this machine forbids new network namespaces");
        }
        return std::nullopt;
    }

    PrivateAvahiDaemon() {
        directory_ = std::filesystem::temp_directory_path() /
                     ("quorvel-avahi-" + std::to_string(::getpid()));
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        busSocket_ = (directory_ / "system_bus_socket").string();
        writeConfigurations();
        launch();
    }

    ~PrivateAvahiDaemon() {
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
        if (auto pid = readPid(directory_ / "dbus.pid")) ::kill(*pid, SIGTERM);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    std::string busAddress() const { return "unix:path=" + busSocket_; }

    // The bus is up once its socket exists; avahi-daemon follows it, and the
    // client waits for the daemon by itself.
    bool waitForBus(std::chrono::seconds limit) const {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < giveUp) {
            if (std::filesystem::exists(busSocket_)) return true;
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_) return false;
            std::this_thread::yield();
        }
        return false;
    }

    std::string log() const {
        std::ifstream in(directory_ / "daemon.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static std::optional<pid_t> readPid(const std::filesystem::path& path) {
        std::ifstream in(path);
        long pid = 0;
        if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
        return std::nullopt;
    }

    void writeConfigurations() {
        std::ofstream(directory_ / "dbus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << busSocket_
            << "</listen><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_type=\"method_call\"/><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        std::ofstream(directory_ / "avahi.conf")
            << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
               "disallow-other-stacks=no\n[publish]\npublish-workstation=no\n"
               "[wide-area]\nenable-wide-area=no\n";
        std::ofstream(directory_ / "run.sh")
            << "set -e\n"
               "ip link set lo up\n"
               "ip link set lo multicast on\n"
               "dbus-daemon --config-file="
            << (directory_ / "dbus.conf").string() << " --fork --print-pid > "
            << (directory_ / "dbus.pid").string() << "\n"
            << "exec avahi-daemon -f " << (directory_ / "avahi.conf").string()
            << " --no-drop-root --no-chroot --no-rlimits\n";
    }

    void launch() {
        const std::string script = (directory_ / "run.sh").string();
        const std::string logPath = (directory_ / "daemon.log").string();
        // Everything the child needs is built before fork(): after it, only
        // async-signal-safe calls.
        const std::string busVariable = "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress();
        const char* environment[] = {busVariable.c_str(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                     nullptr};
        child_ = ::fork();
        if (child_ != 0) return;
        // Child: new namespaces, a private /run/avahi-daemon, then the script.
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) _exit(90);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
        ::mkdir("/run/avahi-daemon", 0755);
        if (::mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755") != 0) _exit(92);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execle("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr), environment);
        _exit(93);
    }

    std::filesystem::path directory_;
    std::string busSocket_;
    pid_t child_ = -1;
};

}  // namespace quorvel::testing
