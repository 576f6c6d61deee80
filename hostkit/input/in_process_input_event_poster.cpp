/*
 * Records input events in memory and keeps the state they would lead to: an accepted post is
 * appended to one list and updates the pointer, the held buttons or the held keys. Queries such as
 * modifierState are answered from that state, and the setters script conditions such as an
 * unusable poster, a limited key range or a number of failing posts. One mutex guards all of it,
 * so an event and its effect on the state appear together to other threads.
 */
#include "hostkit/input/in_process_input_event_poster.hpp"

#include "core/input/hid_key_translator.hpp"

namespace quorvel {

// Call with mutex_ held. Each call uses up one scripted failure: after failNextPosts(2) the next
// two posts that get this far return false and the third is recorded.
bool InProcessInputEventPoster::failing() {
    if (failures_ == 0) return false;
    --failures_;
    return true;
}

bool InProcessInputEventPoster::isUsable() {
    std::lock_guard lock(mutex_);
    return usable_;
}

bool InProcessInputEventPoster::movesAtOnce() {
    std::lock_guard lock(mutex_);
    // The setting survives while the poster is unusable and shows again once it is usable.
    return usable_ && movesAtOnce_;
}

void InProcessInputEventPoster::setMovesAtOnce(bool atOnce) {
    std::lock_guard lock(mutex_);
    movesAtOnce_ = atOnce;
}

bool InProcessInputEventPoster::keysAtOnce() {
    std::lock_guard lock(mutex_);
    return usable_ && keysAtOnce_;
}

void InProcessInputEventPoster::setKeysAtOnce(bool atOnce) {
    std::lock_guard lock(mutex_);
    keysAtOnce_ = atOnce;
}

// Answers even while the poster is unusable; empty when no location is known.
std::optional<GlobalPoint> InProcessInputEventPoster::pointerLocation() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

bool InProcessInputEventPoster::movePointer(GlobalPoint point) {
    std::lock_guard lock(mutex_);
    // The order matters: an unusable poster refuses before failing() is asked, so that refusal
    // uses up no scripted failure. A refused post leaves the list and the pointer as they were.
    if (!usable_ || failing()) return false;
    events_.push_back(PostedInputEvent::move(point));
    pointer_ = point;
    return true;
}

bool InProcessInputEventPoster::postButton(PointerButton button, bool isDown) {
    std::lock_guard lock(mutex_);
    if (!usable_ || failing()) return false;
    events_.push_back(PostedInputEvent::press(button, isDown));
    // Held buttons are a set: two presses in a row are two events but one held button, and a
    // single release frees it. A release without a press is still recorded.
    if (isDown) {
        heldButtons_.insert(button);
    } else {
        heldButtons_.erase(button);
    }
    return true;
}

bool InProcessInputEventPoster::postScroll(std::int32_t verticalNotches,
                                           std::int32_t horizontalNotches) {
    std::lock_guard lock(mutex_);
    if (!usable_ || failing()) return false;
    events_.push_back(PostedInputEvent::scroll(verticalNotches, horizontalNotches));
    return true;
}

// Tells the setting alone, whether or not the poster is usable; postPreciseScroll checks both.
bool InProcessInputEventPoster::takesPreciseScroll() {
    std::lock_guard lock(mutex_);
    return takesPreciseScroll_;
}

bool InProcessInputEventPoster::postPreciseScroll(double verticalPoints, double horizontalPoints,
                                                  bool finished) {
    std::lock_guard lock(mutex_);
    if (!usable_ || !takesPreciseScroll_ || failing()) return false;
    events_.push_back(PostedInputEvent::preciseScroll(verticalPoints, horizontalPoints, finished));
    return true;
}

bool InProcessInputEventPoster::canPostKey(std::uint16_t evdevCode) {
    std::lock_guard lock(mutex_);
    // Both bounds are inclusive; a lowest key above the highest refuses every key.
    return usable_ && evdevCode >= lowestKey_ && evdevCode <= highestKey_;
}

bool InProcessInputEventPoster::postKey(std::uint16_t evdevCode, bool isDown) {
    std::lock_guard lock(mutex_);
    // A key outside the range is refused before failing() runs, so the scripted failures are left
    // for keys that could have been posted.
    if (!usable_ || evdevCode < lowestKey_ || evdevCode > highestKey_ || failing()) return false;
    events_.push_back(PostedInputEvent::key(evdevCode, isDown));
    if (isDown) {
        heldKeys_.insert(evdevCode);
        // The lock flips on the press and ignores the release, so press, release, press, release
        // ends where it began. A repeated press without a release flips it again.
        if (evdevCode == ModifierKeyCodes::capsLock) capsLockLocked_ = !capsLockLocked_;
    } else {
        heldKeys_.erase(evdevCode);
    }
    return true;
}

InputModifierState InProcessInputEventPoster::modifierState() {
    std::lock_guard lock(mutex_);
    // Starts from the modifiers other devices hold and only adds to them, so releasing a key here
    // does not clear a modifier held elsewhere.
    InputModifierState state{otherModifiers_, capsLockLocked_};
    // Either key of a pair is enough: with both shifts down, releasing the left one leaves shift
    // held.
    auto holds = [&](std::uint16_t left, std::uint16_t right) {
        return heldKeys_.count(left) > 0 || heldKeys_.count(right) > 0;
    };
    // The right keys of each pair: 54 shift, 97 control, 100 Alt, 126 Super.
    if (holds(ModifierKeyCodes::leftShift, 54)) state.held.insert(ModifierKeys::shift);
    if (holds(ModifierKeyCodes::leftControl, 97)) state.held.insert(ModifierKeys::control);
    if (holds(ModifierKeyCodes::leftAlt, 100)) state.held.insert(ModifierKeys::option);
    if (holds(ModifierKeyCodes::leftMeta, 126)) state.held.insert(ModifierKeys::command);
    return state;
}

// Changes only whether posts are accepted; recorded events and held keys and buttons stay.
void InProcessInputEventPoster::setUsable(bool usable) {
    std::lock_guard lock(mutex_);
    usable_ = usable;
}

void InProcessInputEventPoster::setTakesPreciseScroll(bool takes) {
    std::lock_guard lock(mutex_);
    takesPreciseScroll_ = takes;
}

// Applies to later posts; keys already held stay in the held set even if they fall outside the new
// range.
void InProcessInputEventPoster::setKeyRange(std::uint16_t lowest, std::uint16_t highest) {
    std::lock_guard lock(mutex_);
    lowestKey_ = lowest;
    highestKey_ = highest;
}

// Moves the pointer without recording an event, as if something else had moved it; an empty value
// makes the location unknown until the next accepted move.
void InProcessInputEventPoster::setPointerLocation(std::optional<GlobalPoint> location) {
    std::lock_guard lock(mutex_);
    pointer_ = location;
}

void InProcessInputEventPoster::setOtherDevicesModifiers(ModifierKeys held) {
    std::lock_guard lock(mutex_);
    otherModifiers_ = held;
}

void InProcessInputEventPoster::setCapsLockLocked(bool locked) {
    std::lock_guard lock(mutex_);
    capsLockLocked_ = locked;
}

// Replaces the remaining count instead of adding to it, so 0 cancels failures still pending.
void InProcessInputEventPoster::failNextPosts(std::size_t count) {
    std::lock_guard lock(mutex_);
    failures_ = count;
}

// Returns a copy made under the lock, which later posts do not change.
std::vector<PostedInputEvent> InProcessInputEventPoster::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Empties the list only: held keys and buttons, the pointer and pending failures carry over.
void InProcessInputEventPoster::clearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::set<PointerButton> InProcessInputEventPoster::heldButtons() const {
    std::lock_guard lock(mutex_);
    return heldButtons_;
}

std::set<std::uint16_t> InProcessInputEventPoster::heldKeys() const {
    std::lock_guard lock(mutex_);
    return heldKeys_;
}

}  // namespace quorvel
