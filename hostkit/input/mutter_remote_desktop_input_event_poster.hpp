#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "hostkit/input/input_event_poster.hpp"

namespace quorvel {

class InjectedPointerMotionMarks;
class MutterVirtualDisplayBridge;

// Posts through the RemoteDesktop sessions of GNOME's Mutter, which the
// virtual display bridge holds: Mutter takes a session's input only from the
// connection that made it. A move goes to the display under the point, as
// absolute motion on that display's stream (the main display's through a
// stream of its monitor); a display whose stream nobody consumes refuses it,
// since Mutter would drop the motion while answering success. Buttons and
// keys are evdev codes, the wheel in discrete steps, all through the session
// of the display the pointer was last put on (a held button or key is let go
// through the session it went down through). Mutter lets no client ask
// where the pointer is, but its streams show it: `pointerReader` (when
// given) reads it there, so a receiver's relative motion starts from where
// the pointer really is; without a reading it is where the last move put it.
// The modifiers are the ones this poster holds. Each point a move goes to is marked in `marks`
// (when given) before Mutter hears of it, so the pointer source can tell the receivers' motion from
// the person's. Called on the injection queue; the bridge's lock keeps its connection to one
// caller. The bridge outlives the poster.
class MutterRemoteDesktopInputEventPoster final : public InputEventPoster {
public:
    using PointerReader = std::function<std::optional<GlobalPoint>()>;

    explicit MutterRemoteDesktopInputEventPoster(
        MutterVirtualDisplayBridge& bridge,
        std::shared_ptr<InjectedPointerMotionMarks> marks = nullptr,
        PointerReader pointerReader = {});

    bool isUsable() override;
    std::optional<GlobalPoint> pointerLocation() override;
    // False for a point on no display, and for a display whose stream no
    // consumer runs on.
    bool movePointer(GlobalPoint point) override;
    bool postButton(PointerButton button, bool isDown) override;
    bool postScroll(std::int32_t verticalNotches, std::int32_t horizontalNotches) override;
    bool takesPreciseScroll() override { return true; }
    bool postPreciseScroll(double verticalPoints, double horizontalPoints, bool finished) override;
    bool canPostKey(std::uint16_t evdevCode) override;
    bool postKey(std::uint16_t evdevCode, bool isDown) override;
    InputModifierState modifierState() override;

private:
    MutterVirtualDisplayBridge& bridge_;
    const std::shared_ptr<InjectedPointerMotionMarks> marks_;
    const PointerReader pointerReader_;
    std::mutex mutex_;
    std::optional<GlobalPoint> pointer_;
    std::uint32_t currentDisplay_;
    std::uint32_t buttonDisplay_;
    std::uint32_t keyDisplay_;
    std::set<std::int32_t> heldButtons_;
    std::set<std::uint16_t> heldKeys_;
    bool capsLockLocked_ = false;
};

}  // namespace quorvel
