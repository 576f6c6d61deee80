#pragma once

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/private_session_bus.hpp"

namespace quorvel::test {

// A private headless GNOME session for one test: its own runtime folder and
// session bus, a PipeWire daemon with WirePlumber (nothing links without a
// session manager), and Mutter, headless and Wayland only, with a 1920 x 1080
// virtual monitor as the computer's main display. It is ready once Mutter
// owns its recording and display names and GetCurrentState answers; tests
// talk to it through busAddress() and reach its PipeWire through
// runtimeDirectory(). busAddress() is empty when any part did not start.
class PrivateMutterSession {
public:
    static constexpr const char* mainConnector = "Meta-0";

    PrivateMutterSession() {
        for (const char* program : {"/usr/bin/mutter", "/usr/bin/pipewire", "/usr/bin/wireplumber"})
            if (::access(program, X_OK) != 0) return;
        if (bus_.address().empty()) return;
        runtime_ = bus_.directory() / "run";
        std::error_code error;
        std::filesystem::create_directories(runtime_, error);
        ::chmod(runtime_.c_str(), 0700);
        const std::vector<std::string> environment = {
            "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(), "XDG_RUNTIME_DIR=" + runtime_.string(),
            "HOME=" + bus_.directory().string(),
            "XDG_CONFIG_HOME=" + (bus_.directory() / "config").string(),
            "XDG_STATE_HOME=" + (bus_.directory() / "state").string()};
        const std::vector<std::string> unset = {"WAYLAND_DISPLAY", "DISPLAY", "PIPEWIRE_REMOTE",
                                                "PIPEWIRE_RUNTIME_DIR", "XDG_SESSION_TYPE"};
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
        if (!start(mutter_,
                   {"/usr/bin/mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                    "1920x1080"},
                   "mutter.log"))
            return;
        const bool ready = PrivateSessionBus::waitFor(
            [&] {
                if (!mutter_.running() || !bus_.hasOwner("org.gnome.Mutter.ScreenCast") ||
                    !bus_.hasOwner("org.gnome.Mutter.RemoteDesktop") ||
                    !bus_.hasOwner("org.gnome.Mutter.DisplayConfig"))
                    return false;
                sd_bus_error failure = SD_BUS_ERROR_NULL;
                sd_bus_message* reply = nullptr;
                const int result = sd_bus_call_method(
                    bus_.client(), "org.gnome.Mutter.DisplayConfig",
                    "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
                    "GetCurrentState", &failure, &reply, "");
                sd_bus_message_unref(reply);
                sd_bus_error_free(&failure);
                return result >= 0;
            },
            std::chrono::seconds(90));
        if (ready) address_ = bus_.address();
    }
    ~PrivateMutterSession() {
        mutter_.kill();
        wireplumber_.kill();
        pipewire_.kill();
    }
    PrivateMutterSession(const PrivateMutterSession&) = delete;
    PrivateMutterSession& operator=(const PrivateMutterSession&) = delete;

    const std::string& busAddress() const { return address_; }
    const std::filesystem::path& runtimeDirectory() const { return runtime_; }
    PrivateSessionBus& bus() { return bus_; }
    std::string log() const { return readText(bus_.directory() / "mutter.log"); }
    // Mutter killed; PipeWire stays.
    void killMutter() { mutter_.kill(); }

private:
    PrivateSessionBus bus_;
    std::filesystem::path runtime_;
    ChildProcess pipewire_;
    ChildProcess wireplumber_;
    ChildProcess mutter_;
    std::string address_;
};

}  // namespace quorvel::test
