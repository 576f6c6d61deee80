#include "hostkit/display/linux_virtual_display_selection.hpp"

#include <cstdlib>

#include "hostkit/display/software_virtual_display_bridge.hpp"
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

}  // namespace quorvel
