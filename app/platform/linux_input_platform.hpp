#pragma once

#include <memory>

#include "hostkit/input/injected_input_sources.hpp"
#include "hostkit/input/linux_input_event_poster_selection.hpp"
#include "hostkit/input/pointer_event_source.hpp"
#include "hostkit/input/remote_input_injection_executor.hpp"

namespace quorvel {

class IoRuntime;
class KwinVirtualDisplayBridge;

// The remote-input road of the Linux hosts: the poster the environment calls
// for (XTest under X11, sway's virtual pointer and keyboard over `layout`,
// Mutter's RemoteDesktop sessions through `mutterBridge` while it answers,
// KWin's fake input where `kwinBridge` makes the displays, uinput where the
// device can be made, the override variable deciding alone; Mutter's reads the
// pointer where `pointerSource`, its streams, shows it), the injector over it
// and the executor, both on the one queue "app.quorvel.remote-input-injection", which also runs the
// safety leases. The injected sources are the ones the X input listener
// reads (the video platform's), so the cursor pipeline and the model's
// monitors know the host's own events.
class LinuxInputPlatform {
public:
    LinuxInputPlatform(IoRuntime& io, const InputBackendEnvironment& environment,
                       std::shared_ptr<InjectedInputSources> injectedSources,
                       const UinputInputEventPoster::Area& uinputArea, PointerLayout layout = {},
                       MutterVirtualDisplayBridge* mutterBridge = nullptr,
                       KwinVirtualDisplayBridge* kwinBridge = nullptr,
                       std::shared_ptr<PointerEventSource> pointerSource = nullptr);
    LinuxInputPlatform(const LinuxInputPlatform&) = delete;
    LinuxInputPlatform& operator=(const LinuxInputPlatform&) = delete;

    InputEventPosterKind kind() const { return kind_; }
    const std::shared_ptr<InputEventPoster>& poster() const { return poster_; }
    const std::shared_ptr<InputInjector>& injector() const { return executor_->injector(); }
    const std::shared_ptr<RemoteInputInjectionExecutor>& executor() const { return executor_; }

private:
    InputEventPosterKind kind_;
    std::shared_ptr<InputEventPoster> poster_;
    std::shared_ptr<RemoteInputInjectionExecutor> executor_;
};

}  // namespace quorvel
