#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "hostkit/wayland/wayland_globals.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/private_session_bus.hpp"

namespace quorvel::test {

// A private headless KDE Plasma compositor for one test: its own runtime
// folder and session bus, a PipeWire daemon with WirePlumber (nothing links
// without a session manager), and a KWin with one 1280 x 800 output as the
// computer's main display (and more of its size beside it, when asked). It
// runs on KWin's virtual backend, which in KWin 5.27 makes no virtual output
// for a screencast: such a stream fails. KWin's packaged program
// carries a file capability that these machines refuse to grant, so a copy of
// it runs (a copy carries none). Permission checks are off, as KWin grants its
// screencast, fake input and window management otherwise only to programs its
// desktop entries name. It is ready once its socket answers with the output
// devices and screencast it offers. waylandDisplay() is empty when any part
// did not start.
class PrivateKwinSession {
public:
    static constexpr int mainWidth = 1280;
    static constexpr int mainHeight = 800;

    // `outputs` side by side, each of the main display's size.
    explicit PrivateKwinSession(int outputs = 1) {
        for (const char* program :
             {"/usr/bin/kwin_wayland", "/usr/bin/pipewire", "/usr/bin/wireplumber"})
            if (::access(program, X_OK) != 0) return;
        if (bus_.address().empty()) return;
        runtime_ = bus_.directory() / "run";
        std::error_code error;
        std::filesystem::create_directories(runtime_, error);
        ::chmod(runtime_.c_str(), 0700);
        const std::filesystem::path kwin = bus_.directory() / "kwin_wayland";
        std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin, error);
        if (error) return;
        const std::vector<std::string> environment = {
            "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
            "XDG_RUNTIME_DIR=" + runtime_.string(),
            "HOME=" + bus_.directory().string(),
            "XDG_CONFIG_HOME=" + (bus_.directory() / "config").string(),
            "XDG_STATE_HOME=" + (bus_.directory() / "state").string(),
            "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1",
            "QT_QPA_PLATFORM=offscreen"};
        const std::vector<std::string> unset = {"WAYLAND_DISPLAY",  "DISPLAY",
                                                "PIPEWIRE_REMOTE",  "PIPEWIRE_RUNTIME_DIR",
                                                "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                                                "KDE_FULL_SESSION", "SWAYSOCK"};
        auto start = [&](ChildProcess& child, std::vector<std::string> arguments, const char* log) {
            ChildProcess::Options options;
            options.arguments = std::move(arguments);
            options.set = environment;
            options.unset = unset;
            options.output = bus_.directory() / log;
            options.errors = bus_.directory() / log;
            return child.start(options);
        };
        if (!start(pipewire_, {"/usr/bin/pipewire"}, "pipewire.log")) return;
        if (!PrivateSessionBus::waitFor(
                [&] { return std::filesystem::exists(runtime_ / "pipewire-0"); },
                std::chrono::seconds(60)))
            return;
        if (!start(wireplumber_, {"/usr/bin/wireplumber"}, "wireplumber.log")) return;
        const std::filesystem::path socket = runtime_ / "kwin-test";
        if (!start(kwin_,
                   {kwin.string(), "--virtual", "--socket", "kwin-test", "--width",
                    std::to_string(mainWidth), "--height", std::to_string(mainHeight),
                    "--output-count", std::to_string(outputs), "--no-lockscreen",
                    "--no-global-shortcuts"},
                   "kwin.log"))
            return;
        const bool ready = PrivateSessionBus::waitFor(
            [&] {
                if (!kwin_.running() || !std::filesystem::exists(socket)) return false;
                const auto globals = readWaylandGlobals(socket.string());
                return globals && globals->count("kde_output_device_v2") &&
                       globals->count("zkde_screencast_unstable_v1");
            },
            std::chrono::seconds(90));
        if (ready) waylandDisplay_ = socket.string();
    }
    ~PrivateKwinSession() {
        kwin_.kill();
        wireplumber_.kill();
        pipewire_.kill();
    }
    PrivateKwinSession(const PrivateKwinSession&) = delete;
    PrivateKwinSession& operator=(const PrivateKwinSession&) = delete;

    // An absolute path: clients need no runtime folder of their own.
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    const std::filesystem::path& runtimeDirectory() const { return runtime_; }
    PrivateSessionBus& bus() { return bus_; }
    std::string log() const { return readText(bus_.directory() / "kwin.log"); }
    // The environment a client of this session runs with.
    std::vector<std::string> clientEnvironment() const {
        return {"XDG_RUNTIME_DIR=" + runtime_.string(), "WAYLAND_DISPLAY=" + waylandDisplay_,
                "DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
    }
    void killKwin() { kwin_.kill(); }

private:
    PrivateSessionBus bus_;
    std::filesystem::path runtime_;
    ChildProcess pipewire_;
    ChildProcess wireplumber_;
    ChildProcess kwin_;
    std::string waylandDisplay_;
};

}  // namespace quorvel::test
