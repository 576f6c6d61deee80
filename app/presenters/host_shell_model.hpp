#pragma once

#include <functional>
#include <string>

#include "app/presenters/host_shell_snapshot.hpp"
#include "app/presenters/window/host_window_actions.hpp"
#include "core/protocol/device_session_preset.hpp"

namespace quorvel {

// The host model as the application shell sees it: the main window's
// snapshot and operations, the tray panel's snapshot of the published state,
// a change signal, and the few operations only the panel and the shell call.
// The shell holds no state the model does not; every control ends in exactly
// one of these calls. Main actor only.
class HostShellModel : public HostWindowActions {
public:
    // Called on the main actor after every change of the published state.
    std::function<void()> onChange;

    virtual HostShellSnapshot snapshot() const = 0;

    // Ignored while the host runs or while a stop is still in progress.
    virtual void start() = 0;
    // Calls `completion` once the host services have stopped in order.
    virtual void stop(std::function<void()> completion) = 0;

    virtual void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) = 0;
};

}  // namespace quorvel
