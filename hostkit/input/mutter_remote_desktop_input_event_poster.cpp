/*
 * Turns pointer, button, wheel and key requests into calls on the virtual display bridge, and
 * records what was accepted so later calls can build on it. A successful move picks the display
 * that scrolls and newly started button or key holds go to. The held sets pin a hold to the
 * display it began on, and the key set also answers the modifier query. State changes only after
 * the bridge accepts a call, and one mutex guards it all.
 */
#include "hostkit/input/mutter_remote_desktop_input_event_poster.hpp"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>

#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/input/injected_pointer_motion_marks.hpp"

namespace quorvel {
namespace {

constexpr std::uint32_t kVerticalAxis = 0;
constexpr std::uint32_t kHorizontalAxis = 1;

}  // namespace

// All three displays start as the main one, so a button, key or scroll posted before any move has
// a display to go to.
MutterRemoteDesktopInputEventPoster::MutterRemoteDesktopInputEventPoster(
    MutterVirtualDisplayBridge& bridge, std::shared_ptr<InjectedPointerMotionMarks> marks,
    PointerReader pointerReader)
    : bridge_(bridge),
      marks_(std::move(marks)),
      pointerReader_(std::move(pointerReader)),
      currentDisplay_(MutterVirtualDisplayBridge::mainDisplayID),
      buttonDisplay_(currentDisplay_),
      keyDisplay_(currentDisplay_) {}

bool MutterRemoteDesktopInputEventPoster::isUsable() {
    return bridge_.inputAvailable();
}

// A reading from the streams wins; otherwise the answer is the last accepted move, and nothing
// before the first one.
std::optional<GlobalPoint> MutterRemoteDesktopInputEventPoster::pointerLocation() {
    // Read outside the lock: the reader takes the pointer source's own.
    if (pointerReader_) {
        if (std::optional<GlobalPoint> shown = pointerReader_()) return shown;
    }
    std::lock_guard lock(mutex_);
    return pointer_;
}

bool MutterRemoteDesktopInputEventPoster::movePointer(GlobalPoint point) {
    std::lock_guard lock(mutex_);
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    const auto areas = bridge_.inputAreas();
    // The right and bottom edges are excluded, so neighbours never both hold a point. With areas 0
    // to 1920 and 1920 to 3840, x = 1920 belongs to the second and is sent as its local 0.
    const auto holder = std::find_if(areas.begin(), areas.end(), [&](const auto& area) {
        return area.width > 0 && area.height > 0 && point.x >= area.x &&
               point.x < area.x + area.width && point.y >= area.y && point.y < area.y + area.height;
    });
    if (holder == areas.end()) return false;
    // Mutter may show the new position on a stream before the call returns.
    if (marks_) marks_->mark(point.x, point.y);
    // A refused move takes its mark back, since no motion will come to match it, and leaves the
    // current display and last point as they were.
    if (!bridge_.notifyPointerMotion(holder->displayID, point.x - holder->x, point.y - holder->y)) {
        if (marks_) marks_->withdraw(point.x, point.y);
        return false;
    }
    currentDisplay_ = holder->displayID;
    pointer_ = point;
    return true;
}

bool MutterRemoteDesktopInputEventPoster::postButton(PointerButton button, bool isDown) {
    std::lock_guard lock(mutex_);
    std::int32_t code = BTN_LEFT;
    if (button == PointerButton::right) code = BTN_RIGHT;
    if (button == PointerButton::middle) code = BTN_MIDDLE;
    // Mutter ignores a release its session's device never pressed: a
    // button goes up through the session it went down through.
    if (heldButtons_.empty()) buttonDisplay_ = currentDisplay_;
    // The held set follows accepted calls only: a refused release keeps the button held, and so
    // keeps the display for the next try.
    if (!bridge_.notifyPointerButton(buttonDisplay_, code, isDown)) return false;
    if (isDown) {
        heldButtons_.insert(code);
    } else {
        heldButtons_.erase(code);
    }
    return true;
}

bool MutterRemoteDesktopInputEventPoster::postScroll(std::int32_t verticalNotches,
                                                     std::int32_t horizontalNotches) {
    std::lock_guard lock(mutex_);
    // Mutter's axes grow down and right: a notch up or left is -1.
    if (verticalNotches != 0 &&
        !bridge_.notifyPointerAxisDiscrete(currentDisplay_, kVerticalAxis, -verticalNotches))
        return false;
    // A zero axis is skipped, so a call with both at zero succeeds without reaching the bridge.
    if (horizontalNotches != 0 &&
        !bridge_.notifyPointerAxisDiscrete(currentDisplay_, kHorizontalAxis, -horizontalNotches))
        return false;
    return true;
}

bool MutterRemoteDesktopInputEventPoster::postPreciseScroll(double verticalPoints,
                                                            double horizontalPoints,
                                                            bool finished) {
    std::lock_guard lock(mutex_);
    // Mutter's axes grow down and right, as a touchpad's fingers scroll (0 -
    // keeps a still axis +0).
    return bridge_.notifyPointerAxis(currentDisplay_, 0.0 - horizontalPoints, 0.0 - verticalPoints,
                                     finished);
}

bool MutterRemoteDesktopInputEventPoster::canPostKey(std::uint16_t evdevCode) {
    // Mutter maps any evdev code through the session's keymap.
    return evdevCode > KEY_RESERVED && evdevCode <= KEY_MAX;
}

bool MutterRemoteDesktopInputEventPoster::postKey(std::uint16_t evdevCode, bool isDown) {
    std::lock_guard lock(mutex_);
    if (!canPostKey(evdevCode)) return false;
    // The display is chosen only when no key is down. With Shift held since display A, a letter
    // pressed after a move to B still goes to A, where it combines with that Shift.
    if (heldKeys_.empty()) keyDisplay_ = currentDisplay_;
    if (!bridge_.notifyKeyboardKeycode(keyDisplay_, evdevCode, isDown)) return false;
    if (isDown) {
        // Only the first press toggles the lock; a repeat while the key is held, or its release,
        // leaves it alone.
        if (evdevCode == KEY_CAPSLOCK && !heldKeys_.contains(evdevCode))
            capsLockLocked_ = !capsLockLocked_;
        heldKeys_.insert(evdevCode);
    } else {
        heldKeys_.erase(evdevCode);
    }
    return true;
}

InputModifierState MutterRemoteDesktopInputEventPoster::modifierState() {
    std::lock_guard lock(mutex_);
    InputModifierState state;
    // Either side's key counts, so letting go of left Shift while right Shift is down still
    // reports shift.
    auto held = [&](std::uint16_t left, std::uint16_t right) {
        return heldKeys_.contains(left) || heldKeys_.contains(right);
    };
    if (held(KEY_LEFTSHIFT, KEY_RIGHTSHIFT)) state.held.insert(ModifierKeys::shift);
    if (held(KEY_LEFTCTRL, KEY_RIGHTCTRL)) state.held.insert(ModifierKeys::control);
    if (held(KEY_LEFTALT, KEY_RIGHTALT)) state.held.insert(ModifierKeys::option);
    if (held(KEY_LEFTMETA, KEY_RIGHTMETA)) state.held.insert(ModifierKeys::command);
    state.capsLockLocked = capsLockLocked_;
    return state;
}

}  // namespace quorvel
