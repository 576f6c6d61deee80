#include "hostkit/display/linux_virtual_display_selection.hpp"

#include <cstdlib>

#include "hostkit/display/software_display_topology.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/x11_display_topology.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"

namespace quorvel {

DisplayBackendEnvironment DisplayBackendEnvironment::fromProcess() {
    auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0' ? std::optional<std::string>(value)
                                                  : std::nullopt;
    };
    return {variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"),
            variable("QUORVEL_DISPLAY_BACKEND")};
}

VirtualDisplayBackendKind chooseVirtualDisplayBackend(
    const DisplayBackendEnvironment& environment,
    const std::function<std::int32_t(const std::optional<std::string>&)>& probeX11) {
    if (environment.backendOverride == "x11") return VirtualDisplayBackendKind::x11;
    if (environment.backendOverride == "software") return VirtualDisplayBackendKind::software;
    if (environment.waylandDisplay || environment.sessionType == "wayland")
        return VirtualDisplayBackendKind::waylandSession;
    if (environment.display && probeX11(environment.display) == 0)
        return VirtualDisplayBackendKind::x11;
    return VirtualDisplayBackendKind::software;
}

std::unique_ptr<VirtualDisplayBridge> makeVirtualDisplayBridge(
    VirtualDisplayBackendKind kind, const DisplayBackendEnvironment& environment) {
    switch (kind) {
        case VirtualDisplayBackendKind::x11:
            return std::make_unique<X11VirtualDisplayBridge>(environment.display);
        case VirtualDisplayBackendKind::waylandSession: {
            SoftwareVirtualDisplayBridge::Faults faults;
            faults.runtimeCode = virtual_display_runtime_code::waylandSession;
            return std::make_unique<SoftwareVirtualDisplayBridge>(faults);
        }
        case VirtualDisplayBackendKind::software:
            break;
    }
    return std::make_unique<SoftwareVirtualDisplayBridge>();
}

VirtualDisplayBackend openVirtualDisplayBackend(VirtualDisplayBackendKind kind,
                                                const DisplayBackendEnvironment& environment) {
    if (kind != VirtualDisplayBackendKind::x11) {
        return {kind, makeVirtualDisplayBridge(kind, environment), {}};
    }
    auto x11 = std::make_unique<X11VirtualDisplayBridge>(environment.display);
    // A server that does not answer keeps its runtime code: the start is
    // refused with that code's text.
    if (x11->checkRuntime() != 0 || x11->holdsSmallestDisplay()) {
        return {kind, std::move(x11), {}};
    }
    const auto [width, height] = x11->screenSizeLimit();
    std::string status = "X 서버 화면이 최대 " + std::to_string(width) + "×" +
                         std::to_string(height) +
                         "보다 넓어지지 않아 확장 화면을 놓을 수 없습니다. 소프트웨어 화면을 "
                         "대신 사용합니다.";
    x11.reset();
    return {VirtualDisplayBackendKind::software,
            makeVirtualDisplayBridge(VirtualDisplayBackendKind::software, environment),
            std::move(status)};
}

std::shared_ptr<DisplayTopology> openDisplayTopology(VirtualDisplayBackendKind kind,
                                                     const DisplayBackendEnvironment& environment,
                                                     MainActor& mainActor) {
    switch (kind) {
        case VirtualDisplayBackendKind::x11:
            return X11DisplayTopology::open(environment.display, mainActor);
        case VirtualDisplayBackendKind::waylandSession:
            return std::make_shared<SoftwareDisplayTopology>(
                virtual_display_runtime_code::waylandSession);
        case VirtualDisplayBackendKind::software:
            break;
    }
    return std::make_shared<SoftwareDisplayTopology>();
}

}  // namespace quorvel
