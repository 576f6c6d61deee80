/*
 * Picks the way remote input reaches the desktop and puts an executor in front of it. The
 * constructor does this in a fixed order: it chooses a poster kind from the environment and the
 * bridges' answers, builds that poster with callbacks for the pointer and layout positions, then
 * hands it to an executor on a serial queue.
 */
#include "app/platform/linux_input_platform.hpp"

#include "hostkit/display/kwin_virtual_display_bridge.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/input/xcb_xtest_input_event_poster.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

namespace {
// Queued motion older than this is shed unposted.
constexpr std::uint64_t kMaximumMotionAgeMilliseconds = 100;

// Where KWin's layout puts the main display, as the bridge (which outlives
// the input road) last read it.
KwinLayoutOrigin kwinOrigin(KwinVirtualDisplayBridge* bridge) {
    if (bridge == nullptr) return {};
    // The layout is fetched at each call, so an origin that moves from (0, 0) to (1920, 0) is seen
    // without building a new poster.
    return [bridge]() -> std::optional<GlobalPoint> {
        const KwinVirtualDisplayBridge::Layout layout = bridge->layout();
        // Without outputs the origin is unknown, and (0, 0) would pass for a real one.
        if (layout.outputs.empty()) return std::nullopt;
        return GlobalPoint{static_cast<double>(layout.originX),
                           static_cast<double>(layout.originY)};
    };
}
}  // namespace

// kind_ must stay declared before poster_, because members are initialised in that order and
// makeInputEventPoster reads kind_. For a null bridge checkRuntime() is skipped and the chooser
// gets false.
LinuxInputPlatform::LinuxInputPlatform(IoRuntime& io, const InputBackendEnvironment& environment,
                                       std::shared_ptr<InjectedInputSources> injectedSources,
                                       const UinputInputEventPoster::Area& uinputArea,
                                       PointerLayout layout,
                                       MutterVirtualDisplayBridge* mutterBridge,
                                       KwinVirtualDisplayBridge* kwinBridge,
                                       std::shared_ptr<PointerEventSource> pointerSource)
    : kind_(chooseInputEventPoster(
          environment, &XcbXTestInputEventPoster::probe,
          [] { return UinputInputEventPoster::isWritable(); }, &WlrVirtualInputEventPoster::probe,
          mutterBridge != nullptr && mutterBridge->checkRuntime() == 0,
          kwinBridge != nullptr && kwinBridge->checkRuntime() == 0)),
      poster_(makeInputEventPoster(
          kind_, environment, std::move(injectedSources), uinputArea, std::move(layout),
          mutterBridge,
          pointerSource ? std::function<std::optional<GlobalPoint>()>(
                              [pointerSource]() -> std::optional<GlobalPoint> {
                                  // The captured shared_ptr keeps the source alive as long as this
                                  // function exists.
                                  const auto shown = pointerSource->currentPosition();
                                  if (!shown) return std::nullopt;
                                  return GlobalPoint{shown->x, shown->y};
                              })
                        : std::function<std::optional<GlobalPoint>()>{},
          kwinOrigin(kwinBridge))) {
    auto queue = io.makeQueue(std::string(RemoteInputInjectionExecutor::queueLabel));
    executor_ = std::make_shared<RemoteInputInjectionExecutor>(
        poster_, kMaximumMotionAgeMilliseconds, std::move(queue));
}

}  // namespace quorvel
