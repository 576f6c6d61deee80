#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/support/enum_names.hpp"

namespace quorvel {

// The permissions the host depends on, named as the interface names them. On
// Linux each one means what the desktop must offer for that job:
// - screenCapture: a display server the host can capture (a reachable X11
//   server; a Wayland session needs a portal grant, which is not asked yet);
// - accessibility: event posting (XTest on the X11 server, or a writable
//   /dev/uinput);
// - localNetwork: always granted, no desktop gates it;
// - audioCapture: a reachable PulseAudio or PipeWire sound server.
enum class HostPermission { screenCapture, accessibility, localNetwork, audioCapture };
QUORVEL_ENUM_NAMES(HostPermission, "screenCapture", "accessibility", "localNetwork",
                   "audioCapture");

// Reads whether a permission is granted, never prompting. Linux has no
// settings pane for any of them, so the interface shows its guidance text
// instead of opening one. Main actor; each read may block briefly.
class HostPermissionProbe {
public:
    virtual ~HostPermissionProbe() = default;
    virtual bool isGranted(HostPermission permission) const = 0;
};

// The variables a probe reads, captured once so tests can give their own.
struct PermissionEnvironment {
    std::optional<std::string> display;           // DISPLAY
    std::optional<std::string> waylandDisplay;    // WAYLAND_DISPLAY
    std::optional<std::string> runtimeDirectory;  // XDG_RUNTIME_DIR
    std::optional<std::string> pulseServer;       // PULSE_SERVER
    std::filesystem::path x11SocketDirectory = "/tmp/.X11-unix";
    std::filesystem::path uinputDevice = "/dev/uinput";

    static PermissionEnvironment fromProcess();
};

// The desktop's answers, read afresh on every call.
class LinuxHostPermissionProbe final : public HostPermissionProbe {
public:
    explicit LinuxHostPermissionProbe(PermissionEnvironment environment)
        : environment_(std::move(environment)) {}

    bool isGranted(HostPermission permission) const override;

    // The X11 server named by DISPLAY answers; `xtest` also asks for the XTEST
    // extension.
    bool x11ServerReachable(bool requireXTest) const;
    bool soundServerReachable() const;

private:
    PermissionEnvironment environment_;
};

// Answers set by a test.
class FakeHostPermissionProbe final : public HostPermissionProbe {
public:
    bool isGranted(HostPermission permission) const override {
        auto found = granted_.find(permission);
        return found != granted_.end() && found->second;
    }
    void set(HostPermission permission, bool granted) { granted_[permission] = granted; }

private:
    std::map<HostPermission, bool> granted_{{HostPermission::localNetwork, true}};
};

// Whether a Unix-domain stream socket at `path` accepts a connection.
bool unixSocketAccepts(const std::filesystem::path& path);

}  // namespace quorvel
