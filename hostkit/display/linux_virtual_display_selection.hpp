#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/task_runner.hpp"
#include "core/support/enum_names.hpp"
#include "hostkit/display/display_topology.hpp"
#include "hostkit/display/mutter_display_stream.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"

namespace quorvel {

// The variables that pick the display backend, captured once so tests can
// give their own.
struct DisplayBackendEnvironment {
    std::optional<std::string> display;         // DISPLAY
    std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
    std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
    // QUORVEL_DISPLAY_BACKEND: "x11", "software", "mutter", "sway" or "kwin"
    std::optional<std::string> backendOverride;
    std::optional<std::string> swaySocket;        // SWAYSOCK
    std::optional<std::string> runtimeDirectory;  // XDG_RUNTIME_DIR
    std::optional<std::string> sessionBus;        // DBUS_SESSION_BUS_ADDRESS

    static DisplayBackendEnvironment fromProcess();
};

// `waylandSession`: a Wayland compositor the host has no bridge for.
enum class VirtualDisplayBackendKind { x11, software, waylandSession, mutter, sway, kwin };
QUORVEL_ENUM_NAMES(VirtualDisplayBackendKind, "x11", "software", "waylandSession", "mutter", "sway",
                   "kwin");

// What one Wayland compositor answers the host: nothing when the session runs
// another one, otherwise the runtime code its bridge would start with (0
// usable, 10 an interface it needs is missing, 11 too old, 13 the connection
// broke while asking).
using CompositorProbe =
    std::function<std::optional<std::int32_t>(const DisplayBackendEnvironment&)>;

// How the choice asks the display servers; an empty compositor probe means
// that compositor is never detected.
struct DisplayBackendProbes {
    // The runtime code of the named X server.
    std::function<std::int32_t(const std::optional<std::string>&)> x11;
    CompositorProbe mutter;
    CompositorProbe sway;
    CompositorProbe kwin;
};

struct VirtualDisplayBackendChoice {
    VirtualDisplayBackendKind kind = VirtualDisplayBackendKind::software;
    // For the Wayland kinds, the code the compositor answered (12 for one
    // without a bridge); the X11 and software bridges find theirs themselves.
    std::int32_t runtimeCode = 0;
    // X11 only: every display an output-less RandR monitor, also where the
    // server has free outputs (QUORVEL_DISPLAY_BACKEND=x11 asks for it).
    bool x11MonitorsOnly = false;
    bool operator==(const VirtualDisplayBackendChoice&) const = default;
};

// In a Wayland session (XWayland included: its X screen is not what the
// compositor shows) a usable Mutter, else a usable KWin, else a usable sway,
// else the first of them that answered with its code, else code 12. Outside
// one, an X server with RandR 1.5 gets the X11 backend, displays on free
// outputs first, and anything else the software one. A known override decides
// the kind alone; "x11" keeps every display an output-less monitor; a
// compositor it names that does not answer has code 10.
VirtualDisplayBackendChoice chooseVirtualDisplayBackend(
    const DisplayBackendEnvironment& environment, const DisplayBackendProbes& probes);

// The bridge of that choice. A Wayland kind whose code is not 0 gets a
// software bridge whose runtime reports the code, so nothing is created and
// start is refused with its text; so does a compositor without a bridge,
// with code 12. sway's bridge keeps its outputs' names in
// `runtimeDirectory`/quorvel; Mutter's talks to Mutter on `sessionBus` and
// consumes its displays' streams through `mutterStreams` (without one it
// answers code 10: nothing could make its monitors appear); KWin's consumes
// its outputs' streams through the same factory.
std::unique_ptr<VirtualDisplayBridge> makeVirtualDisplayBridge(
    const VirtualDisplayBackendChoice& choice, const DisplayBackendEnvironment& environment,
    MutterDisplayStreamFactory mutterStreams = {});

// The backend the host runs with and its bridge.
struct VirtualDisplayBackend {
    VirtualDisplayBackendKind kind = VirtualDisplayBackendKind::software;
    std::unique_ptr<VirtualDisplayBridge> bridge;
    // For the person who starts the host: why it runs another backend than
    // the one chosen, or under X which form its displays take where free
    // outputs were wanted; empty otherwise.
    std::string status;
};

// The chosen backend's bridge, except that an X server whose screen cannot
// grow to hold a display of the smallest mode (a plain Xvfb) would fail
// every display: the software display is used then, and the status says why.
// The X11 bridge keeps the outputs it uses in `runtimeDirectory`/quorvel.
VirtualDisplayBackend openVirtualDisplayBackend(const VirtualDisplayBackendChoice& choice,
                                                const DisplayBackendEnvironment& environment,
                                                MutterDisplayStreamFactory mutterStreams = {});

// The computer's monitors under the backend the host runs: the X server's
// (watched from now on), the software main display alone, sway's or KWin's
// own outputs or Mutter's own monitors beside those of `bridge` when it is
// that compositor's, or under any other Wayland
// compositor a topology that fails every read with code 12. `bridge` (the
// display manager's, which outlives the topology) is asked on every reading.
std::shared_ptr<DisplayTopology> openDisplayTopology(VirtualDisplayBackendKind kind,
                                                     const DisplayBackendEnvironment& environment,
                                                     MainActor& mainActor,
                                                     const VirtualDisplayBridge* bridge = nullptr);

}  // namespace quorvel
