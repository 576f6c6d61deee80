/*
 * Starts PipeWire and its session manager in a fresh temporary tree and blocks in the constructor
 * until a client of its own has seen both working. When a check on the way fails, problem_ gets
 * the reason and socket_ stays empty, so callers look at socket() before they connect. The wait
 * makes one connection attempt after another, and two static callbacks report each attempt's
 * outcome through a Watch on the stack. The destructor ends the processes before it removes the
 * tree they write to.
 */
#pragma once

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/child_process.hpp"

namespace quorvel::test {

// A private PipeWire daemon with its session manager for one test: pipewire
// and wireplumber (nothing is ever linked without it; it wants a session
// bus, so both run inside dbus-run-session), in a runtime folder of the
// test's own. Ready once the session manager published its default-nodes
// metadata on the daemon; socket() is empty when it did not start within a
// generous bound, and problem() says why.
class PrivatePipeWireDaemon {
public:
    PrivatePipeWireDaemon() {
        for (const char* program :
             {"/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/dbus-run-session"}) {
            if (::access(program, X_OK) != 0) {
                problem_ = std::string(program) + " is not installed";
                return;
            }
        }
        // mkdtemp rewrites the X's in place, so this has to be a writable array; afterwards it
        // holds the real path.
        char pattern[] = "/tmp/quorvel-pipewire-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            problem_ = "no folder for the daemon";
            return;
        }
        base_ = pattern;
        const std::filesystem::path run = base_ / "run";
        const std::filesystem::path home = base_ / "home";
        std::filesystem::create_directories(run);
        std::filesystem::create_directories(home);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        ChildProcess::Options options;
        // The shell puts both programs in the background and then waits for them. Without the
        // final wait it would exit at once, and dbus-run-session takes its bus down when its
        // command ends.
        options.arguments = {"dbus-run-session", "--", "sh", "-c", "pipewire & wireplumber & wait"};
        options.set = {"XDG_RUNTIME_DIR=" + run.string(), "HOME=" + home.string(),
                       "XDG_CONFIG_HOME=" + (home / ".config").string(),
                       "XDG_STATE_HOME=" + (home / ".state").string()};
        // Inherited values could lead these programs to the developer's own session;
        // PIPEWIRE_RUNTIME_DIR, for one, takes precedence over XDG_RUNTIME_DIR.
        options.unset = {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                         "DISPLAY",         "WAYLAND_DISPLAY",      "PIPEWIRE_LOG",
                         "PIPEWIRE_DEBUG"};
        options.output = base_ / "daemon.log";
        options.errors = base_ / "daemon.log";
        // The bus, the shell and both programs run beneath this one child, so a signal to its pid
        // alone could leave some of them running.
        options.ownGroup = true;
        if (!daemon_.start(options)) {
            problem_ = "dbus-run-session could not be started";
            return;
        }
        const std::string socket = (run / "pipewire-0").string();
        if (!waitForSessionManager(socket, std::chrono::seconds(60))) {
            problem_ = "pipewire and wireplumber did not get ready within 60 s; see " +
                       (base_ / "daemon.log").string();
            // The folder stays until the destructor runs, so the log named in problem_ can be read
            // while this object lives.
            daemon_.kill();
            return;
        }
        socket_ = socket;
    }
    ~PrivatePipeWireDaemon() {
        daemon_.kill();
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }
    PrivatePipeWireDaemon(const PrivatePipeWireDaemon&) = delete;
    PrivatePipeWireDaemon& operator=(const PrivatePipeWireDaemon&) = delete;

    // The daemon's socket, an absolute path; empty when it did not start.
    const std::string& socket() const { return socket_; }
    const std::string& problem() const { return problem_; }
    // A folder of the test's own, beside the daemon's.
    const std::filesystem::path& directory() const { return base_; }

    // Ends the daemon, its session manager and its bus at once.
    void kill() { daemon_.kill(); }

private:
    // Plain bools are enough, as the callbacks run inside pw_loop_iterate on the thread that reads
    // them.
    struct Watch {
        bool ready = false;
        bool lost = false;
    };

    // A new registry listener is also told of objects that already exist, so metadata published
    // before the connection still counts.
    static void onGlobal(void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* properties) {
        if (type == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
        const char* name = spa_dict_lookup(properties, PW_KEY_METADATA_NAME);
        if (name != nullptr && std::strcmp(name, "default") == 0)
            static_cast<Watch*>(data)->ready = true;
    }
    // Errors on other ids concern single objects; one on the core ends this attempt, and the
    // caller's loop connects afresh.
    static void onError(void* data, std::uint32_t id, int, int, const char*) {
        if (id == PW_ID_CORE) static_cast<Watch*>(data)->lost = true;
    }

    // Connects as soon as the socket exists and watches the registry until
    // the session manager's metadata appears.
    bool waitForSessionManager(const std::string& socket, std::chrono::seconds bound) {
        pw_init(nullptr, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (daemon_.wait(std::chrono::milliseconds(0))) return false;
            if (!std::filesystem::exists(socket)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            pw_main_loop* loop = pw_main_loop_new(nullptr);
            pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
            // The context takes ownership of the properties, so they are not freed here even when
            // the connection fails.
            pw_core* core = pw_context_connect(
                context, pw_properties_new(PW_KEY_REMOTE_NAME, socket.c_str(), nullptr), 0);
            Watch watch;
            if (core != nullptr) {
                pw_core_events coreEvents{};
                coreEvents.version = PW_VERSION_CORE_EVENTS;
                coreEvents.error = onError;
                spa_hook coreListener{};
                pw_core_add_listener(core, &coreListener, &coreEvents, &watch);
                pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
                pw_registry_events events{};
                events.version = PW_VERSION_REGISTRY_EVENTS;
                events.global = onGlobal;
                spa_hook listener{};
                pw_registry_add_listener(registry, &listener, &events, &watch);
                pw_loop* events_loop = pw_main_loop_get_loop(loop);
                pw_loop_enter(events_loop);
                // The 100 ms limit brings the loop back to the deadline check when no event
                // arrives.
                while (!watch.ready && !watch.lost && std::chrono::steady_clock::now() < deadline)
                    pw_loop_iterate(events_loop, 100);
                pw_loop_leave(events_loop);
                // The hooks live on this block's stack, so they come off before it ends, and each
                // object goes before the one it was made from.
                spa_hook_remove(&listener);
                spa_hook_remove(&coreListener);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
                pw_core_disconnect(core);
            }
            pw_context_destroy(context);
            pw_main_loop_destroy(loop);
            if (watch.ready) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::filesystem::path base_;
    ChildProcess daemon_;
    std::string socket_;
    std::string problem_;
};

}  // namespace quorvel::test
