#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/task_runner.hpp"
#include "core/support/enum_names.hpp"
#include "hostkit/display/display_topology.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"

namespace quorvel {

// The variables that pick the display backend, captured once so tests can
// give their own.
struct DisplayBackendEnvironment {
    std::optional<std::string> display;          // DISPLAY
    std::optional<std::string> waylandDisplay;   // WAYLAND_DISPLAY
    std::optional<std::string> sessionType;      // XDG_SESSION_TYPE
    std::optional<std::string> backendOverride;  // QUORVEL_DISPLAY_BACKEND: "x11" or "software"

    static DisplayBackendEnvironment fromProcess();
};

enum class VirtualDisplayBackendKind { x11, software, waylandSession };
QUORVEL_ENUM_NAMES(VirtualDisplayBackendKind, "x11", "software", "waylandSession");

// A Wayland session is refused even where XWayland answers: its X screen is
// not what the compositor shows. An X server with RandR 1.5 gets the X11
// backend; anything else the software one. The override decides alone.
// `probeX11` answers the runtime code of the named X server.
VirtualDisplayBackendKind chooseVirtualDisplayBackend(
    const DisplayBackendEnvironment& environment,
    const std::function<std::int32_t(const std::optional<std::string>&)>& probeX11);

// The bridge of that choice; a Wayland session gets a software bridge whose
// runtime reports code 12, so nothing is created and start is refused.
std::unique_ptr<VirtualDisplayBridge> makeVirtualDisplayBridge(
    VirtualDisplayBackendKind kind, const DisplayBackendEnvironment& environment);

// The backend the host runs with and its bridge.
struct VirtualDisplayBackend {
    VirtualDisplayBackendKind kind = VirtualDisplayBackendKind::software;
    std::unique_ptr<VirtualDisplayBridge> bridge;
    // Why the host runs another backend than the one chosen, for the person
    // who starts it; empty when it runs the chosen one.
    std::string status;
};

// The chosen backend's bridge, except that an X server whose screen cannot
// grow to hold a display of the smallest mode (a plain Xvfb) would fail
// every display: the software display is used then, and the status says why.
VirtualDisplayBackend openVirtualDisplayBackend(VirtualDisplayBackendKind kind,
                                                const DisplayBackendEnvironment& environment);

// The computer's monitors under the backend the host runs: the X server's
// (watched from now on), the software main display alone, or in a Wayland
// session a topology that fails every read with code 12.
std::shared_ptr<DisplayTopology> openDisplayTopology(VirtualDisplayBackendKind kind,
                                                     const DisplayBackendEnvironment& environment,
                                                     MainActor& mainActor);

}  // namespace quorvel
