#pragma once

#include <cstdint>
#include <optional>

#include "core/input/remote_input_capabilities.hpp"
#include "core/input/remote_input_event.hpp"

namespace quorvel {

// A position in global display coordinates: points, origin at the top left
// of the main display, y growing downwards.
struct GlobalPoint {
    double x = 0;
    double y = 0;
    bool operator==(const GlobalPoint&) const = default;
};

// The modifiers the input server shows now: `held` has shift, control,
// option (Alt) and command (Super) for each modifier some device holds;
// `capsLockLocked` is the caps lock state.
struct InputModifierState {
    ModifierKeys held;
    bool capsLockLocked = false;
    bool operator==(const InputModifierState&) const = default;
};

// Where the input injector's events go: the X server through XTest, sway
// through the wlroots virtual pointer and keyboard, Mutter through its
// RemoteDesktop session, KWin through fake input, the kernel through a uinput
// device, or an in-process recorder. Every post is
// one event that reaches the server before the call returns; false when the
// event could not be made (a position or key code outside what the server
// takes, a connection that is gone). Keys are evdev codes (HIDKeyTranslator);
// buttons carry no position, so a press or release never moves the pointer.
// Called on the injection queue.
class InputEventPoster {
public:
    virtual ~InputEventPoster() = default;

    // Whether events can be posted at all; the injector asks before every
    // event (a lost X server is a poster that is not usable).
    virtual bool isUsable() = 0;
    // The pointer now; without a server to ask, where it was last put.
    virtual std::optional<GlobalPoint> pointerLocation() = 0;
    virtual bool movePointer(GlobalPoint point) = 0;
    // Whether a move now, absolute or relative, with the pointer's place
    // read first, is posted without waiting for anything from the server: a
    // poster that knows the pointer's place and its outputs and has a live
    // connection, which says so without a round trip. Moves that may wait
    // stay off threads that must not.
    virtual bool movesAtOnce() { return false; }
    // The same for a key press or release, with the modifiers read and set
    // around it: a poster whose keys are requests and a flush, with a live
    // connection that takes them now.
    virtual bool keysAtOnce() { return false; }
    // Where the poster cannot read the pointer, a receiver's relative motion
    // goes as relative motion, from wherever the pointer really is (another
    // device may have moved it since); the server keeps it on its displays.
    // `expected` is where the host reckons it lands (the pointer's last known
    // place moved by the deltas, kept on the displays), for a poster that must
    // tell its own moves apart. Elsewhere the injector reads the pointer and
    // moves to the target.
    virtual bool postsRelativeMotion() const { return false; }
    virtual bool movePointerBy(GlobalPoint /*expected*/, double /*deltaX*/, double /*deltaY*/) {
        return false;
    }
    virtual bool postButton(PointerButton button, bool isDown) = 0;
    // Wheel notches: +vertical scrolls up, +horizontal scrolls left.
    virtual bool postScroll(std::int32_t verticalNotches, std::int32_t horizontalNotches) = 0;
    // Whether the server takes smooth scrolling in points, as a touchpad
    // gives it; where it does not, the injector gathers points into notches.
    virtual bool takesPreciseScroll() { return false; }
    // Smooth scrolling by points, signed as postScroll's notches; `finished`
    // ends the gesture (the fingers lifted, or its momentum ran out), which
    // may come with no motion at all.
    virtual bool postPreciseScroll(double /*verticalPoints*/, double /*horizontalPoints*/,
                                   bool /*finished*/) {
        return false;
    }
    // Whether the key can be posted, before anything is.
    virtual bool canPostKey(std::uint16_t evdevCode) = 0;
    virtual bool postKey(std::uint16_t evdevCode, bool isDown) = 0;
    virtual InputModifierState modifierState() = 0;
};

}  // namespace quorvel
