/*
 * Turns the process environment into a poster of input events in three separate steps: read the
 * variables, choose a backend kind, construct that kind. The choice gets its probes as functions
 * and walks a fixed order, so a probe runs only when no earlier rule has decided. Construction can
 * still fail after the choice; it then does not try the next kind but falls through to one shared
 * refusal at the end, an in-process poster marked unusable.
 */
#include "hostkit/input/linux_input_event_poster_selection.hpp"

#include <cstdlib>

#include "hostkit/input/in_process_input_event_poster.hpp"
#include "hostkit/input/mutter_remote_desktop_input_event_poster.hpp"
#include "hostkit/input/xcb_xtest_input_event_poster.hpp"

namespace quorvel {

// A variable that is set but empty counts as unset, so an empty WAYLAND_DISPLAY does not by itself
// make the session a Wayland one.
InputBackendEnvironment InputBackendEnvironment::fromProcess() {
    auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0' ? std::optional<std::string>(value)
                                                  : std::nullopt;
    };
    // Filled by position, so this order has to match the order of the struct's fields.
    return {variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"),
            variable("QUORVEL_INPUT_BACKEND")};
}

InputEventPosterKind chooseInputEventPoster(
    const InputBackendEnvironment& environment,
    const std::function<bool(const std::optional<std::string>&)>& probeXTest,
    const std::function<bool()>& uinputWritable,
    const std::function<bool(const std::optional<std::string>&)>& probeVirtualInput,
    bool mutterDisplays, bool kwinDisplays) {
    // A matching override returns before any probe runs. A value that matches none of these names,
    // or a different spelling such as "XTEST", is ignored and the automatic choice below goes on.
    if (environment.backendOverride == "xtest") return InputEventPosterKind::xtest;
    if (environment.backendOverride == "wlroots") return InputEventPosterKind::wlroots;
    if (environment.backendOverride == "mutter") return InputEventPosterKind::mutter;
    if (environment.backendOverride == "kwin") return InputEventPosterKind::kwin;
    if (environment.backendOverride == "uinput") return InputEventPosterKind::uinput;
    if (environment.backendOverride == "in-process") return InputEventPosterKind::inProcess;
    if (mutterDisplays) return InputEventPosterKind::mutter;
    if (kwinDisplays) return InputEventPosterKind::kwin;
    // Either sign is enough. With DISPLAY=:0 and WAYLAND_DISPLAY=wayland-0 both set, as under
    // XWayland, this is true and the XTest branch is skipped without probing.
    const bool wayland = environment.waylandDisplay || environment.sessionType == "wayland";
    if (!wayland && environment.display && probeXTest(environment.display)) {
        return InputEventPosterKind::xtest;
    }
    // The probe may be an empty function, and calling one would throw, hence the test first. The
    // other two probes are called untested and must be given.
    if (wayland && probeVirtualInput && probeVirtualInput(environment.waylandDisplay)) {
        return InputEventPosterKind::wlroots;
    }
    if (uinputWritable()) return InputEventPosterKind::uinput;
    return InputEventPosterKind::unavailable;
}

std::shared_ptr<InputEventPoster> makeInputEventPoster(
    InputEventPosterKind kind, const InputBackendEnvironment& environment,
    std::shared_ptr<InjectedInputSources> injectedSources,
    const UinputInputEventPoster::Area& uinputArea, PointerLayout layout,
    MutterVirtualDisplayBridge* mutterBridge,
    std::function<std::optional<GlobalPoint>()> pointerReader, KwinLayoutOrigin kwinOrigin) {
    // Each case either returns or breaks to the refusal below, which uses none of the arguments,
    // so moving from them inside a case is fine.
    switch (kind) {
        case InputEventPosterKind::xtest:
            return std::make_shared<XcbXTestInputEventPoster>(environment.display.value_or(""),
                                                              std::move(injectedSources));
        case InputEventPosterKind::uinput: {
            auto opened = UinputInputEventPoster::open(uinputArea, std::move(injectedSources));
            if (auto* poster = std::get_if<std::shared_ptr<UinputInputEventPoster>>(&opened)) {
                return *poster;
            }
            break;
        }
        case InputEventPosterKind::wlroots:
            // Without a layout the poster gets a function that lists no outputs, rather than an
            // empty function that would throw when called.
            if (auto poster = WlrVirtualInputEventPoster::open(
                    environment.waylandDisplay, layout ? std::move(layout) : [] {
                        return std::vector<PointerLayoutOutput>{};
                    })) {
                return poster;
            }
            break;
        case InputEventPosterKind::mutter:
            if (mutterBridge)
                return std::make_shared<MutterRemoteDesktopInputEventPoster>(
                    *mutterBridge,
                    injectedSources ? injectedSources->pointerMotionMarks() : nullptr,
                    std::move(pointerReader));
            break;
        case InputEventPosterKind::kwin:
            if (kwinOrigin) {
                if (auto poster = KwinFakeInputEventPoster::open(
                        environment.waylandDisplay, std::move(kwinOrigin),
                        injectedSources ? injectedSources->pointerMotionMarks() : nullptr))
                    return poster;
            }
            break;
        case InputEventPosterKind::inProcess:
            return std::make_shared<InProcessInputEventPoster>();
        case InputEventPosterKind::unavailable:
            break;
    }
    auto none = std::make_shared<InProcessInputEventPoster>();
    none->setUsable(false);
    return none;
}

}  // namespace quorvel
