/*
 * Turns the process environment into a display backend in steps: the captured variables and
 * compositor probes give a choice, the choice gives a bridge, and kind and bridge together give
 * the topology that reads the monitors. A probe's nonzero runtime code travels inside the choice
 * and ends in a software bridge that reports it, so a refusal shows at start and not here. Opening
 * a backend may fall back from X11 to software, so the topology has to be opened with the kind
 * that came back, not the one first chosen.
 */
#include "hostkit/display/linux_virtual_display_selection.hpp"

#include <cstdlib>
#include <filesystem>

#include "hostkit/display/kwin_display_topology.hpp"
#include "hostkit/display/kwin_virtual_display_bridge.hpp"
#include "hostkit/display/mutter_display_topology.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/display/software_display_topology.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/sway_display_topology.hpp"
#include "hostkit/display/sway_virtual_display_bridge.hpp"
#include "hostkit/display/x11_display_topology.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"

namespace quorvel {

DisplayBackendEnvironment DisplayBackendEnvironment::fromProcess() {
    // A variable that is set but empty counts as absent, so WAYLAND_DISPLAY="" does not make the
    // session a Wayland one.
    auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0' ? std::optional<std::string>(value)
                                                  : std::nullopt;
    };
    // Filled by position: the order must stay that of the struct's members. All of them are
    // optional strings, so two swapped entries would still compile.
    return {variable("DISPLAY"),
            variable("WAYLAND_DISPLAY"),
            variable("XDG_SESSION_TYPE"),
            variable("QUORVEL_DISPLAY_BACKEND"),
            variable("SWAYSOCK"),
            variable("XDG_RUNTIME_DIR"),
            variable("DBUS_SESSION_BUS_ADDRESS")};
}

VirtualDisplayBackendChoice chooseVirtualDisplayBackend(
    const DisplayBackendEnvironment& environment, const DisplayBackendProbes& probes) {
    using Kind = VirtualDisplayBackendKind;
    namespace code = virtual_display_runtime_code;
    // Calling an empty std::function throws, so a probe that was not given answers nothing, just
    // as if another compositor were running.
    auto ask = [&](const CompositorProbe& probe) -> std::optional<std::int32_t> {
        return probe ? probe(environment) : std::nullopt;
    };
    // An absent override equals none of the names below, and neither does an unknown one: both go
    // on to detection.
    const std::optional<std::string>& chosen = environment.backendOverride;
    if (chosen == "x11") return {Kind::x11, 0, true};
    if (chosen == "software") return {Kind::software, 0};
    // Only a probe without an answer becomes interfaceMissing; a code it did give, 0 included, is
    // kept.
    if (chosen == "mutter")
        return {Kind::mutter, ask(probes.mutter).value_or(code::interfaceMissing)};
    if (chosen == "sway") return {Kind::sway, ask(probes.sway).value_or(code::interfaceMissing)};
    if (chosen == "kwin") return {Kind::kwin, ask(probes.kwin).value_or(code::interfaceMissing)};
    // Either sign is enough, and DISPLAY is not looked at in this branch, so an XWayland screen
    // does not lead to the X11 backend.
    if (environment.waylandDisplay || environment.sessionType == "wayland") {
        const std::optional<std::int32_t> mutter = ask(probes.mutter);
        // An empty optional does not equal 0, so silence and a nonzero code both move on to the
        // next probe. With Mutter silent, KWin at 10 and sway at 0, sway is chosen; were sway
        // silent too, the choice would be KWin with code 10.
        if (mutter == 0) return {Kind::mutter, 0};
        const std::optional<std::int32_t> kwin = ask(probes.kwin);
        if (kwin == 0) return {Kind::kwin, 0};
        const std::optional<std::int32_t> sway = ask(probes.sway);
        if (sway == 0) return {Kind::sway, 0};
        // The compositor that answered, with what it lacks.
        if (mutter) return {Kind::mutter, *mutter};
        if (kwin) return {Kind::kwin, *kwin};
        if (sway) return {Kind::sway, *sway};
        return {Kind::waylandSession, code::waylandSession};
    }
    // The server is asked only when DISPLAY is set; without a probe, or with any code but 0, the
    // software backend follows.
    if (environment.display && probes.x11 && probes.x11(environment.display) == 0)
        return {Kind::x11, 0};
    return {Kind::software, 0};
}

namespace {

// Returns the concrete type because openVirtualDisplayBackend asks it for X11 details that the
// common bridge interface is not used for.
std::unique_ptr<X11VirtualDisplayBridge> makeX11Bridge(
    const VirtualDisplayBackendChoice& choice, const DisplayBackendEnvironment& environment) {
    X11VirtualDisplayBridge::Options options;
    options.display = environment.display;
    options.freeOutputs = !choice.x11MonitorsOnly;
    // Without a runtime directory the option keeps its default, so no path is built from a missing
    // value.
    if (environment.runtimeDirectory)
        options.stateDirectory = std::filesystem::path(*environment.runtimeDirectory) / "quorvel";
    return std::make_unique<X11VirtualDisplayBridge>(std::move(options));
}

}  // namespace

std::unique_ptr<VirtualDisplayBridge> makeVirtualDisplayBridge(
    const VirtualDisplayBackendChoice& choice, const DisplayBackendEnvironment& environment,
    MutterDisplayStreamFactory mutterStreams) {
    // Stands in for a compositor that can't be used: the given code becomes the runtime code of a
    // software bridge, and no compositor is contacted.
    auto refusing = [](std::int32_t runtimeCode) {
        SoftwareVirtualDisplayBridge::Faults faults;
        faults.runtimeCode = runtimeCode;
        return std::make_unique<SoftwareVirtualDisplayBridge>(faults);
    };
    switch (choice.kind) {
        case VirtualDisplayBackendKind::x11:
            return makeX11Bridge(choice, environment);
        case VirtualDisplayBackendKind::sway:
            // The bridge needs the socket path as well as a usable code. Code 0 without SWAYSOCK
            // is refused as waylandSession below, since passing 0 on would report a usable
            // runtime.
            if (choice.runtimeCode == 0 && environment.swaySocket) {
                std::optional<std::filesystem::path> state;
                if (environment.runtimeDirectory)
                    state = std::filesystem::path(*environment.runtimeDirectory) / "quorvel";
                return std::make_unique<SwayVirtualDisplayBridge>(*environment.swaySocket,
                                                                  std::move(state));
            }
            return refusing(choice.runtimeCode != 0 ? choice.runtimeCode
                                                    : virtual_display_runtime_code::waylandSession);
        case VirtualDisplayBackendKind::kwin:
            if (choice.runtimeCode == 0) {
                KwinVirtualDisplayBridge::Options options;
                options.waylandDisplay = environment.waylandDisplay;
                options.streamFactory = std::move(mutterStreams);
                return std::make_unique<KwinVirtualDisplayBridge>(std::move(options));
            }
            // The code is nonzero here, so it can be passed on as it is.
            return refusing(choice.runtimeCode);
        case VirtualDisplayBackendKind::mutter:
            if (choice.runtimeCode == 0) {
                MutterVirtualDisplayBridge::Options options;
                options.busAddress = environment.sessionBus;
                options.streamFactory = std::move(mutterStreams);
                return std::make_unique<MutterVirtualDisplayBridge>(std::move(options));
            }
            // A Mutter choice gets here only with a nonzero code, which the next case hands on
            // unchanged; the fallback there serves a waylandSession choice that carries 0.
            [[fallthrough]];
        case VirtualDisplayBackendKind::waylandSession:
            return refusing(choice.runtimeCode != 0 ? choice.runtimeCode
                                                    : virtual_display_runtime_code::waylandSession);
        case VirtualDisplayBackendKind::software:
            break;
    }
    return std::make_unique<SoftwareVirtualDisplayBridge>();
}

VirtualDisplayBackend openVirtualDisplayBackend(const VirtualDisplayBackendChoice& choice,
                                                const DisplayBackendEnvironment& environment,
                                                MutterDisplayStreamFactory mutterStreams) {
    const VirtualDisplayBackendKind kind = choice.kind;
    if (kind != VirtualDisplayBackendKind::x11) {
        return {kind, makeVirtualDisplayBridge(choice, environment, std::move(mutterStreams)), {}};
    }
    // Built here and not through makeVirtualDisplayBridge, as the questions below need the X11
    // type.
    auto x11 = makeX11Bridge(choice, environment);
    // A server that does not answer keeps its runtime code: the start is
    // refused with that code's text.
    if (x11->checkRuntime() != 0) return {kind, std::move(x11), {}};
    // Asked only once the runtime answered 0. The status stays empty when output-less monitors
    // were requested, since nothing then differs from what was wanted.
    if (x11->holdsSmallestDisplay()) {
        std::string status;
        if (!choice.x11MonitorsOnly) {
            const std::vector<std::string> free = x11->freeOutputNames();
            if (free.empty()) {
                status =
                    "X 서버에 빈 출력이 없어 확장 화면을 출력 없는 RandR 모니터로 만듭니다. "
                    "포인터는 그 화면에 들어가지 못합니다.";
            } else {
                // Names just the first free output: two of them starting with HDMI-1 read
                // "2개(HDMI-1 외)", a single one "1개(HDMI-1)".
                status = "확장 화면을 X 서버의 빈 출력 " + std::to_string(free.size()) + "개(" +
                         free.front() + (free.size() > 1 ? " 외" : "") +
                         ")에 만들고, 빈 출력이 모자라면 출력 없는 RandR 모니터로 만듭니다.";
            }
        }
        return {kind, std::move(x11), std::move(status)};
    }
    const auto [width, height] = x11->screenSizeLimit();
    std::string status = "X 서버 화면이 최대 " + std::to_string(width) + "×" +
                         std::to_string(height) +
                         "보다 넓어지지 않아 확장 화면을 놓을 수 없습니다. 소프트웨어 화면을 "
                         "대신 사용합니다.";
    // The X11 bridge is destroyed before its replacement is made; the limits in the status were
    // read from it beforehand.
    x11.reset();
    // Reports software as the kind, so that a topology opened from this result matches the bridge
    // it comes with.
    return {VirtualDisplayBackendKind::software,
            makeVirtualDisplayBridge({VirtualDisplayBackendKind::software, 0}, environment),
            std::move(status)};
}

std::shared_ptr<DisplayTopology> openDisplayTopology(VirtualDisplayBackendKind kind,
                                                     const DisplayBackendEnvironment& environment,
                                                     MainActor& mainActor,
                                                     const VirtualDisplayBridge* bridge) {
    // The kind alone does not prove the bridge's type: a refused compositor has a software bridge
    // under its own kind, and `bridge` may be null. The casts catch both and lead to a topology
    // that fails with waylandSession.
    switch (kind) {
        case VirtualDisplayBackendKind::x11:
            return X11DisplayTopology::open(environment.display, mainActor);
        case VirtualDisplayBackendKind::sway:
            if (const auto* sway = dynamic_cast<const SwayVirtualDisplayBridge*>(bridge);
                sway && environment.swaySocket) {
                // The callbacks hold the bare bridge pointer, so the bridge must outlive the
                // topology.
                return SwayDisplayTopology::open(
                    *environment.swaySocket, mainActor,
                    {[sway](const std::string& name) { return sway->ownsOutput(name); },
                     [sway] { return sway->mainOutputName(); }});
            }
            [[fallthrough]];
        case VirtualDisplayBackendKind::waylandSession:
            return std::make_shared<SoftwareDisplayTopology>(
                virtual_display_runtime_code::waylandSession);
        case VirtualDisplayBackendKind::kwin:
            if (const auto* kwin = dynamic_cast<const KwinVirtualDisplayBridge*>(bridge)) {
                return KwinDisplayTopology::open(
                    environment.waylandDisplay, mainActor,
                    {[kwin](const std::string& name) { return kwin->ownsOutput(name); },
                     [kwin] { return kwin->mainOutputName(); }});
            }
            return std::make_shared<SoftwareDisplayTopology>(
                virtual_display_runtime_code::waylandSession);
        case VirtualDisplayBackendKind::mutter:
            if (const auto* mutter = dynamic_cast<const MutterVirtualDisplayBridge*>(bridge)) {
                return MutterDisplayTopology::open(
                    environment.sessionBus, mainActor,
                    {[mutter](const std::string& name) { return mutter->ownsConnector(name); },
                     [mutter] { return mutter->mainConnector(); }});
            }
            return std::make_shared<SoftwareDisplayTopology>(
                virtual_display_runtime_code::waylandSession);
        case VirtualDisplayBackendKind::software:
            break;
    }
    return std::make_shared<SoftwareDisplayTopology>();
}

}  // namespace quorvel
