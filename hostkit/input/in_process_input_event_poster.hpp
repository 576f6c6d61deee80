#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "hostkit/input/input_event_poster.hpp"

namespace quorvel {

// One event as the in-process poster took it.
struct PostedInputEvent {
    enum class Kind { move, button, scroll, key, preciseScroll };
    Kind kind = Kind::move;
    GlobalPoint point;
    PointerButton button = PointerButton::left;
    bool isDown = false;
    std::int32_t verticalNotches = 0;
    std::int32_t horizontalNotches = 0;
    std::uint16_t keyCode = 0;
    double verticalPoints = 0;
    double horizontalPoints = 0;
    bool finished = false;

    static PostedInputEvent move(GlobalPoint point) { return {Kind::move, point}; }
    static PostedInputEvent press(PointerButton button, bool isDown) {
        return {Kind::button, {}, button, isDown};
    }
    static PostedInputEvent scroll(std::int32_t vertical, std::int32_t horizontal) {
        return {Kind::scroll, {}, PointerButton::left, false, vertical, horizontal};
    }
    static PostedInputEvent key(std::uint16_t code, bool isDown) {
        return {Kind::key, {}, PointerButton::left, isDown, 0, 0, code};
    }
    static PostedInputEvent preciseScroll(double vertical, double horizontal, bool finished) {
        return {Kind::preciseScroll, {},      PointerButton::left, false, 0, 0, 0, vertical,
                horizontal,          finished};
    }
    bool operator==(const PostedInputEvent&) const = default;
};

// An input server inside the process: it records every event, keeps the
// pointer where the last move put it (or where setPointerLocation() says a
// local user moved it), the buttons and keys held down, and shows modifiers
// held from its held modifier keys plus those another device is said to
// hold. For tests, and as the poster that is not usable where no server can
// be reached. Any thread.
class InProcessInputEventPoster final : public InputEventPoster {
public:
    bool isUsable() override;
    std::optional<GlobalPoint> pointerLocation() override;
    bool movePointer(GlobalPoint point) override;
    bool movesAtOnce() override;
    bool keysAtOnce() override;
    bool postButton(PointerButton button, bool isDown) override;
    bool postScroll(std::int32_t verticalNotches, std::int32_t horizontalNotches) override;
    bool takesPreciseScroll() override;
    bool postPreciseScroll(double verticalPoints, double horizontalPoints, bool finished) override;
    bool canPostKey(std::uint16_t evdevCode) override;
    bool postKey(std::uint16_t evdevCode, bool isDown) override;
    InputModifierState modifierState() override;

    void setUsable(bool usable);
    // Whether it says its moves are posted without waiting (not by default,
    // so a move waits its turn on the injection queue like any event).
    void setMovesAtOnce(bool atOnce);
    // The same for its keys.
    void setKeysAtOnce(bool atOnce);
    // Whether it takes smooth scrolling in points (not by default: notches).
    void setTakesPreciseScroll(bool takes);
    // Keys the server takes, as evdev codes (all by default).
    void setKeyRange(std::uint16_t lowest, std::uint16_t highest);
    // The user moved the pointer, or nothing can read it.
    void setPointerLocation(std::optional<GlobalPoint> location);
    // Modifiers some other device holds, and the caps lock state.
    void setOtherDevicesModifiers(ModifierKeys held);
    void setCapsLockLocked(bool locked);
    // The next move, button or key post fails (creates no event).
    void failNextPosts(std::size_t count);

    std::vector<PostedInputEvent> events() const;
    void clearEvents();
    std::set<PointerButton> heldButtons() const;
    std::set<std::uint16_t> heldKeys() const;

private:
    bool failing();  // under mutex_

    mutable std::mutex mutex_;
    bool usable_ = true;
    bool takesPreciseScroll_ = false;
    bool movesAtOnce_ = false;
    bool keysAtOnce_ = false;
    std::uint16_t lowestKey_ = 0;
    std::uint16_t highestKey_ = 0xFFFF;
    std::optional<GlobalPoint> pointer_;
    ModifierKeys otherModifiers_;
    bool capsLockLocked_ = false;
    std::size_t failures_ = 0;
    std::vector<PostedInputEvent> events_;
    std::set<PointerButton> heldButtons_;
    std::set<std::uint16_t> heldKeys_;
};

}  // namespace quorvel
