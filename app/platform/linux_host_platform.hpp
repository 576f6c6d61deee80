#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/model/host_platform.hpp"

namespace quorvel {

class HostAppModel;
class VirtualDisplayManager;

// What a composition root may change, for tests and the demonstration.
struct LinuxHostPlatformSettings {
    // The USB multiplexing service's socket.
    std::string usbmuxSocketPath = "/var/run/usbmuxd";
};

// The host's platform on a Linux desktop, made once by a composition root and
// handed to the model and the shell as interfaces: the I/O runtime with the
// browser's queue, the wall and uptime clocks, the settings file under
// $XDG_CONFIG_HOME, the Secret Service, the virtual displays of the backend chosen at start (X11
// outputs or RandR monitors, sway's headless outputs, Mutter's virtual monitors, KWin's virtual
// outputs, or in-process software displays where none answers) with the computer's own monitors,
// the video road over them (captures, encoder, UDP and USB senders, the host's pointer as the X
// server or the compositor's streams show it), the program audio, the input poster, the window
// directory, the permission probes, Avahi discovery, the XDG autostart entry and the logind
// session monitor, the receiver connector on the I/O runtime and the USB multiplexing clients.
// Parts that cannot be reached leave their feature off (no Avahi daemon: no network browsing; no
// system bus: no suspensions) and say why through the problem callback, on the calling thread or
// on `mainActor`. Destroy it after the model and the shell and before `mainActor`.
class LinuxHostPlatform {
public:
    using ProblemReporter = std::function<void(const std::string& problem)>;
    using Settings = LinuxHostPlatformSettings;

    LinuxHostPlatform(MainActor& mainActor, HostBuildInfo build, ProblemReporter reportProblem,
                      Settings settings = {});
    ~LinuxHostPlatform();
    LinuxHostPlatform(const LinuxHostPlatform&) = delete;
    LinuxHostPlatform& operator=(const LinuxHostPlatform&) = delete;

    HostPlatform& bundle() { return *bundle_; }
    // Hands the displays that another client removed, moved or resized to
    // the model, held weakly; call once the model exists.
    void attachModel(const std::shared_ptr<HostAppModel>& model);
    // The virtual displays the model's runtime seam answers for; the video
    // road reads their pictures.
    VirtualDisplayManager& displays();
    // The folder of the autostart entry, which the desktop's file manager
    // shows as the login-item settings.
    std::filesystem::path loginItemFolder() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<HostPlatform> bundle_;
};

std::unique_ptr<LinuxHostPlatform> makeLinuxHostPlatform(
    MainActor& mainActor, HostBuildInfo build, LinuxHostPlatform::ProblemReporter reportProblem,
    LinuxHostPlatform::Settings settings = {});

}  // namespace quorvel
