#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/support/enum_names.hpp"
#include "hostkit/input/injected_input_sources.hpp"
#include "hostkit/input/input_event_poster.hpp"
#include "hostkit/input/kwin_fake_input_event_poster.hpp"
#include "hostkit/input/uinput_input_event_poster.hpp"
#include "hostkit/input/wlr_virtual_input_event_poster.hpp"

namespace quorvel {

class MutterVirtualDisplayBridge;

// The variables that pick the input backend, captured once so tests can
// give their own.
struct InputBackendEnvironment {
    std::optional<std::string> display;         // DISPLAY
    std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
    std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
    // QUORVEL_INPUT_BACKEND: "xtest", "wlroots", "mutter", "kwin", "uinput"
    // or "in-process".
    std::optional<std::string> backendOverride;

    static InputBackendEnvironment fromProcess();
};

enum class InputEventPosterKind { xtest, wlroots, mutter, uinput, inProcess, unavailable, kwin };
QUORVEL_ENUM_NAMES(InputEventPosterKind, "xtest", "wlroots", "mutter", "uinput", "inProcess",
                   "unavailable", "kwin");

// The override decides alone. Displays made by Mutter (`mutterDisplays`)
// take Mutter's RemoteDesktop input, which only the bridge's own connection
// can post; displays made by KWin (`kwinDisplays`) take KWin's fake input.
// A Wayland session otherwise takes the compositor's
// virtual pointer and keyboard where it offers them (sway), else uinput,
// which the compositor reads like hardware (its XWayland's XTest would reach
// only X clients); an X server with XTest takes XTest; anything else uinput
// where the device can be made, else nothing can post. `probeXTest` answers
// for the named X server, `uinputWritable` for /dev/uinput,
// `probeVirtualInput` for the named Wayland compositor (none: never).
InputEventPosterKind chooseInputEventPoster(
    const InputBackendEnvironment& environment,
    const std::function<bool(const std::optional<std::string>&)>& probeXTest,
    const std::function<bool()>& uinputWritable,
    const std::function<bool(const std::optional<std::string>&)>& probeVirtualInput = {},
    bool mutterDisplays = false, bool kwinDisplays = false);

// The poster of that choice. A uinput device that cannot be made, and the
// `unavailable` kind, give an in-process poster that is not usable, so every
// event is refused as lacking the right to inject; `inProcess` gives a usable
// recorder. `uinputArea` is the desktop the absolute pointer spans;
// `layout` the compositor's outputs the virtual pointer goes to (none: it
// goes nowhere); `pointerReader` where Mutter's streams show the pointer. A
// compositor that does not give its virtual devices gives a poster that is not
// usable too, as does `mutter` without `mutterBridge` (which outlives the
// poster) and `kwin` without `kwinOrigin` (where KWin's layout puts the main
// display) or KWin's fake input.
std::shared_ptr<InputEventPoster> makeInputEventPoster(
    InputEventPosterKind kind, const InputBackendEnvironment& environment,
    std::shared_ptr<InjectedInputSources> injectedSources,
    const UinputInputEventPoster::Area& uinputArea, PointerLayout layout = {},
    MutterVirtualDisplayBridge* mutterBridge = nullptr,
    std::function<std::optional<GlobalPoint>()> pointerReader = {},
    KwinLayoutOrigin kwinOrigin = {});

}  // namespace quorvel
