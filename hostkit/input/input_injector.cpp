/*
 * Turns receivers' remote input events into posts to an input server, and remembers per receiver
 * what is held so that it can be let go again. inject() dispatches on the event type; positions
 * are mapped into global points, keys into evdev codes, and scroll deltas into notches or points.
 * Presses of buttons and keys arm a timed lease, and if that is neither renewed nor removed in
 * time, its expiry posts the release. The held sets, leases, stored pointer places and scroll
 * remainders share lock_, which is mostly released around calls to the poster; touch() keeps it
 * throughout.
 */
#include "hostkit/input/input_injector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/input/hid_key_translator.hpp"

namespace quorvel {

namespace {

using Case = InputInjectionErrorCase;

[[noreturn]] void fail(Case c) {
    throw InputInjectionError(c);
}

// A negative width or height passes, since boundsOf() can order it; zero or a value that is not
// finite does not.
bool usable(const GlobalDisplayFrame& frame) {
    return std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) &&
           std::isfinite(frame.height) && frame.width != 0 && frame.height != 0;
}

// The frame a display has in the layout itself, for when the caller gives no measured frame for
// it.
GlobalDisplayFrame frameOf(const DisplayNode& node) {
    return {static_cast<double>(node.origin.x), static_cast<double>(node.origin.y),
            static_cast<double>(node.size.width), static_cast<double>(node.size.height)};
}

// A frame with a negative size spans to the left or above its origin.
struct Bounds {
    double minX, minY, maxX, maxY;
};
// Orders the edges whatever the sign of the size: x 100 with width -50 gives minX 50 and maxX 100.
Bounds boundsOf(const GlobalDisplayFrame& frame) {
    return {std::min(frame.x, frame.x + frame.width), std::min(frame.y, frame.y + frame.height),
            std::max(frame.x, frame.x + frame.width), std::max(frame.y, frame.y + frame.height)};
}

// The notches of one axis: whole lines, or the whole tens of points gathered
// so far, at most the cap either way; what is left of the points waits.
std::int32_t notches(double delta, bool precise, double& remainder) {
    double whole = 0;
    if (precise) {
        remainder += delta;
        // Truncation goes toward zero, so both directions behave alike: with 7 points waiting, 8
        // more make 15, which gives one notch and leaves 5; -15 gives -1 and leaves -5.
        whole = std::trunc(remainder / InputInjector::pointsPerScrollNotch);
        remainder -= whole * InputInjector::pointsPerScrollNotch;
    } else {
        whole = std::round(delta);
    }
    const double cap = InputInjector::maximumNotchesPerEvent;
    // The remainder has already been reduced by the uncapped count, so notches beyond the cap are
    // dropped and do not spill into the next event. Clamping before the cast also keeps a huge
    // delta within the range of the integer.
    return static_cast<std::int32_t>(std::clamp(whole, -cap, cap));
}

struct ModifierKey {
    ModifierKeys option;
    std::uint16_t code;
};
// The keys postKeysWithModifiers() may press for an event, in press order. Caps lock is absent
// because it is a toggle and is tapped instead of held.
constexpr ModifierKey kHeldModifiers[] = {
    {ModifierKeys::shift, ModifierKeyCodes::leftShift},
    {ModifierKeys::control, ModifierKeyCodes::leftControl},
    {ModifierKeys::option, ModifierKeyCodes::leftAlt},
    {ModifierKeys::command, ModifierKeyCodes::leftMeta},
};

}  // namespace

// The object has to be owned by a shared_ptr: the lease timers use weak_from_this(), which would
// give them an empty pointer otherwise, and no lease would ever expire.
std::shared_ptr<InputInjector> InputInjector::create(std::shared_ptr<InputEventPoster> poster,
                                                     std::shared_ptr<TaskRunner> leaseRunner) {
    return std::shared_ptr<InputInjector>(
        new InputInjector(std::move(poster), std::move(leaseRunner)));
}

InputInjector::InputInjector(std::shared_ptr<InputEventPoster> poster,
                             std::shared_ptr<TaskRunner> leaseRunner)
    : poster_(std::move(poster)), leaseRunner_(std::move(leaseRunner)) {}

// Lets go of whatever is still down. Timers still queued hold only weak pointers, so they find no
// injector afterwards and do nothing.
InputInjector::~InputInjector() {
    releaseAllHeldInputs();
}

// Asks only whether the poster can post now, so the answer can change from call to call as the
// server comes and goes.
bool InputInjector::isAccessibilityTrusted() {
    return poster_->isUsable();
}

bool InputInjector::requestAccessibilityPermission() {
    // Nothing to prompt for: the server either takes our events or not.
    return poster_->isUsable();
}

// Wraps from the largest value to 1, so 0 is never given out as a token.
std::uint64_t InputInjector::nextToken(std::uint64_t previous) {
    return previous == std::numeric_limits<std::uint64_t>::max() ? 1 : previous + 1;
}

// Throws InputInjectionError when the event is refused or cannot be posted. Events that change
// nothing, such as a repeated button press or the release of a key that is not held, return
// normally without posting.
void InputInjector::inject(const RemoteInputEvent& event, const DeviceID& receiver,
                           const DisplayLayout& layout, const GlobalDisplayFrames& displayFrames) {
    if (!poster_->isUsable()) fail(Case::accessibilityPermissionRequired);
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, RemoteInputEvent::PointerMove>) {
                pointerMove(e, receiver, layout, displayFrames);
            } else if constexpr (std::is_same_v<T, RemoteInputEvent::RelativePointerMove>) {
                relativePointerMove(e, receiver, layout, displayFrames);
            } else if constexpr (std::is_same_v<T, RemoteInputEvent::Button>) {
                pointerButton(e, receiver);
            } else if constexpr (std::is_same_v<T, RemoteInputEvent::Scroll>) {
                scroll(e, receiver);
            } else if constexpr (std::is_same_v<T, RemoteInputEvent::Key>) {
                key(e, receiver);
            } else if constexpr (std::is_same_v<T, RemoteInputEvent::KeyStroke>) {
                keyStroke(e);
            } else if constexpr (std::is_same_v<T, RemoteInputEvent::Text>) {
                fail(Case::unsupportedTextInjection);
            } else {
                // Whatever has no branch above is handled as a touch, so a new event type needs
                // its own branch before this one.
                touch(e, receiver, layout, displayFrames);
            }
        },
        event.value);
}

// Maps a position in 0..1 on one display to global points. The display must be in the layout, even
// when displayFrames has a frame for it. Values outside 0..1 are clamped to the edge, while values
// that are not finite are refused, because clamping would let a NaN through.
GlobalPoint InputInjector::globalPoint(const DeviceID& display, double normalizedX,
                                       double normalizedY, const DisplayLayout& layout,
                                       const GlobalDisplayFrames& displayFrames) {
    const auto node = std::find_if(layout.displays.begin(), layout.displays.end(),
                                   [&](const DisplayNode& n) { return n.id == display; });
    if (node == layout.displays.end()) fail(Case::unknownDisplay);
    if (!std::isfinite(normalizedX) || !std::isfinite(normalizedY)) fail(Case::invalidCoordinate);
    GlobalDisplayFrame frame = frameOf(*node);
    // A given frame takes precedence over the layout's. If it is unusable the event fails; it does
    // not fall back to the layout, whose place for the display may differ.
    if (const auto given = displayFrames.find(display); given != displayFrames.end()) {
        if (!usable(given->second)) fail(Case::invalidCoordinate);
        frame = given->second;
    }
    // On a display at x 0 that is 1920 wide, 1.0 becomes 0 + 1.0 * 1919 = 1919 and 0.5 becomes
    // 959.5. The inner max keeps a display narrower than one point from giving a negative span.
    const Bounds b = boundsOf(frame);
    // 1.0 lands on the last pixel column and row, never beyond the display.
    return {b.minX + std::clamp(normalizedX, 0.0, 1.0) * std::max(b.maxX - b.minX - 1, 0.0),
            b.minY + std::clamp(normalizedY, 0.0, 1.0) * std::max(b.maxY - b.minY - 1, 0.0)};
}

// Adds the deltas and, if the result lies in no display, pulls it to the nearest point of one.
// Given frames are used when at least one is usable, otherwise the layout's; the two are never
// mixed.
GlobalPoint InputInjector::relativeTarget(GlobalPoint from, double deltaX, double deltaY,
                                          const DisplayLayout& layout,
                                          const GlobalDisplayFrames& displayFrames) {
    const GlobalPoint target{from.x + deltaX, from.y + deltaY};
    std::vector<Bounds> candidates;
    for (const auto& [id, frame] : displayFrames) {
        if (usable(frame)) candidates.push_back(boundsOf(frame));
    }
    if (candidates.empty()) {
        for (const DisplayNode& node : layout.displays) {
            if (usable(frameOf(node))) candidates.push_back(boundsOf(frameOf(node)));
        }
    }
    // With no display to keep to, the target goes through unclamped.
    if (candidates.empty()) return target;
    for (const Bounds& b : candidates) {
        // The far edges are exclusive, so a point on a shared border belongs to one display: with
        // frames 0..1920 and 1920..3840, x 1920 lies in the second.
        if (b.minX <= target.x && target.x < b.maxX && b.minY <= target.y && target.y < b.maxY) {
            return target;
        }
    }
    // Relative motion crosses where frames touch but never leaves them.
    std::optional<GlobalPoint> nearest;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (const Bounds& b : candidates) {
        // The last point inside is one short of the far edge: a target x of 2000 on a lone 0..1920
        // frame becomes 1919. The max with minX keeps the upper limit from falling below the lower
        // one, which std::clamp does not allow.
        const GlobalPoint clamped{std::clamp(target.x, b.minX, std::max(b.maxX - 1, b.minX)),
                                  std::clamp(target.y, b.minY, std::max(b.maxY - 1, b.minY))};
        const double distance = std::hypot(target.x - clamped.x, target.y - clamped.y);
        // On equal distances the earlier candidate stays.
        if (!nearest || distance < nearestDistance) {
            nearest = clamped;
            nearestDistance = distance;
        }
    }
    return *nearest;
}

// Picks where a relative move starts. The place last stored for this receiver wins while the
// server's pointer is still close to it, which keeps fractions the server may have rounded away,
// so that slow motion adds up. If the pointer is further off, something else moved it and its real
// place counts. With neither known, motion starts at (0, 0).
GlobalPoint InputInjector::motionOrigin(const DeviceID& receiver) {
    // Read before lock_ is taken, since asking the server may take time.
    const std::optional<GlobalPoint> pointer = poster_->pointerLocation();
    std::optional<GlobalPoint> stored;
    {
        std::lock_guard lock(lock_);
        if (auto found = injectedPointerLocations_.find(receiver);
            found != injectedPointerLocations_.end()) {
            stored = found->second;
        }
    }
    if (stored && (!pointer || (std::fabs(stored->x - pointer->x) <= storedLocationTolerance &&
                                std::fabs(stored->y - pointer->y) <= storedLocationTolerance))) {
        return *stored;
    }
    return pointer.value_or(GlobalPoint{});
}

void InputInjector::storeLocation(const DeviceID& receiver, GlobalPoint point) {
    std::lock_guard lock(lock_);
    injectedPointerLocations_[receiver] = point;
}

void InputInjector::pointerMove(const RemoteInputEvent::PointerMove& move, const DeviceID& receiver,
                                const DisplayLayout& layout, const GlobalDisplayFrames& frames) {
    const GlobalPoint point =
        globalPoint(move.display, move.normalizedX, move.normalizedY, layout, frames);
    // The place is stored and the leases renewed only after the post succeeded; a failed move
    // leaves the earlier stored place as it was.
    if (!poster_->movePointer(point)) fail(Case::eventCreationFailed);
    storeLocation(receiver, point);
    refreshPointerButtonSafetyLeases(receiver);
}

void InputInjector::relativePointerMove(const RemoteInputEvent::RelativePointerMove& move,
                                        const DeviceID& receiver, const DisplayLayout& layout,
                                        const GlobalDisplayFrames& frames) {
    // Exactly 2000 points on an axis is still accepted; anything beyond is refused before the
    // pointer is even read.
    if (!std::isfinite(move.deltaX) || !std::isfinite(move.deltaY) ||
        std::fabs(move.deltaX) > 2000 || std::fabs(move.deltaY) > 2000) {
        fail(Case::invalidCoordinate);
    }
    // Worked out for both ways of posting: movePointerBy() takes it as the expected landing place,
    // movePointer() as the destination.
    const GlobalPoint target =
        relativeTarget(motionOrigin(receiver), move.deltaX, move.deltaY, layout, frames);
    if (poster_->postsRelativeMotion()) {
        if (!poster_->movePointerBy(target, move.deltaX, move.deltaY))
            fail(Case::eventCreationFailed);
        // Where it went is the server's to say: no stored place to start
        // from next time.
        {
            std::lock_guard lock(lock_);
            injectedPointerLocations_.erase(receiver);
        }
        refreshPointerButtonSafetyLeases(receiver);
        return;
    }
    if (!poster_->movePointer(target)) fail(Case::eventCreationFailed);
    storeLocation(receiver, target);
    refreshPointerButtonSafetyLeases(receiver);
}

// Records the change first, posts it with lock_ released, then arms or removes the lease. A press
// that fails to post is taken back out of the held set; a release that fails stays recorded as
// released. Only began counts as a press; each phase other than began and changed is a release.
void InputInjector::pointerButton(const RemoteInputEvent::Button& event, const DeviceID& receiver) {
    if (event.phase == InputPhase::changed) fail(Case::invalidPointerTransition);
    const bool isDown = event.phase == InputPhase::began;
    {
        std::lock_guard lock(lock_);
        // This creates an empty set for a receiver that had none, so each way out that leaves it
        // empty erases it again. hasActiveRemoteInteraction() takes the mere presence of an entry
        // to mean that something is held.
        auto& held = heldPointerButtons_[receiver];
        const bool holds = held.count(event.button) > 0;
        if (isDown) {
            if (holds) return;  // a repeated press
            // A touch holds the same left button, so a press now would mix two interactions and
            // the first release would end both. touch() refuses the reverse case.
            if (event.button == PointerButton::left && touchMouseState_.owner) {
                if (held.empty()) heldPointerButtons_.erase(receiver);
                fail(Case::invalidPointerTransition);
            }
            held.insert(event.button);
        } else {
            if (!holds) {
                if (held.empty()) heldPointerButtons_.erase(receiver);
                return;
            }
            held.erase(event.button);
            if (held.empty()) heldPointerButtons_.erase(receiver);
        }
    }
    // X button events carry no position: the click happens where the
    // pointer is, and the click count is the server's to make.
    if (!poster_->postButton(event.button, isDown)) {
        std::lock_guard lock(lock_);
        if (isDown) {
            // Looked up again, not reused from above: lock_ was free during the post, and
            // releaseHeldInputs() may have erased the entry meanwhile.
            auto held = heldPointerButtons_.find(receiver);
            if (held != heldPointerButtons_.end()) {
                held->second.erase(event.button);
                if (held->second.empty()) heldPointerButtons_.erase(held);
            }
        }
        removePointerButtonSafetyLease(receiver, event.button);
        fail(Case::eventCreationFailed);
    }
    if (isDown) {
        // Forced, so a fresh press gets a full lease however recently an older one for this button
        // was armed.
        armPointerButtonSafetyLease(receiver, event.button, true);
    } else {
        std::lock_guard lock(lock_);
        removePointerButtonSafetyLease(receiver, event.button);
    }
}

// Precise scrolling goes out in points where the poster takes it. Everything else becomes whole
// notches, with points that do not fill a notch kept per receiver until later events complete it.
void InputInjector::scroll(const RemoteInputEvent::Scroll& event, const DeviceID& receiver) {
    // The envelope check refuses these before admission; a notch count of
    // them would be meaningless.
    if (!std::isfinite(event.deltaX) || !std::isfinite(event.deltaY)) {
        fail(Case::invalidCoordinate);
    }
    if (event.precise && poster_->takesPreciseScroll()) {
        // The same limit as for notches, expressed in points.
        const double cap =
            InputInjector::maximumNotchesPerEvent * InputInjector::pointsPerScrollNotch;
        const double vertical = std::clamp(event.deltaY, -cap, cap);
        const double horizontal = std::clamp(event.deltaX, -cap, cap);
        const bool finished = isTerminal(event.phase);
        // An event without motion is dropped in the middle of a gesture, but still posted at its
        // end, because the server has to be told that the gesture finished.
        if (vertical == 0 && horizontal == 0 && !finished) return;
        if (!poster_->postPreciseScroll(vertical, horizontal, finished)) {
            fail(Case::eventCreationFailed);
        }
        return;
    }
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;
    {
        std::lock_guard lock(lock_);
        auto& remainder = scrollRemainders_[receiver];
        vertical = notches(event.deltaY, event.precise, remainder.y);
        horizontal = notches(event.deltaX, event.precise, remainder.x);
        // A gesture's leftover points never start the next one.
        if (isTerminal(event.phase) || !event.precise) scrollRemainders_.erase(receiver);
    }
    // A small precise delta often ends here: it has been added to the remainder and waits for
    // more.
    if (vertical == 0 && horizontal == 0) return;
    if (!poster_->postScroll(vertical, horizontal)) fail(Case::eventCreationFailed);
}

// Reads heldKeys_ without locking, so the caller must hold lock_. The receiver itself is left out,
// which lets the answer hold both before and after its own entry changes.
bool InputInjector::isKeyHeldElsewhere(const DeviceID& receiver, std::uint16_t keyCode) const {
    for (const auto& [other, keys] : heldKeys_) {
        if (other != receiver && keys.count(keyCode)) return true;
    }
    return false;
}

// Takes lock_ itself, unlike isKeyHeldElsewhere(); key() and keyStroke() therefore reach it
// through postKeysWithModifiers() with lock_ released.
bool InputInjector::isCapsLockKeyHeld() const {
    std::lock_guard lock(lock_);
    return std::any_of(heldKeys_.begin(), heldKeys_.end(), [](const auto& entry) {
        return entry.second.count(ModifierKeyCodes::capsLock) > 0;
    });
}

// Posts the key edges with the modifiers the event asks for in force, then puts the modifiers
// back. The order is modifiers down, caps lock tap if needed, the edges, the second tap, modifiers
// up in reverse. With shift and control both missing, that is shift, control, the key, control up,
// shift up. The result covers only the edges, not the modifier posts.
bool InputInjector::postKeysWithModifiers(const std::vector<std::pair<std::uint16_t, bool>>& edges,
                                          ModifierKeys modifiers) {
    // Every edge is checked before anything is posted, so a key the server does not take leaves no
    // modifier pressed.
    for (const auto& [code, isDown] : edges) {
        if (!poster_->canPostKey(code)) return false;
    }
    const InputModifierState state = poster_->modifierState();
    // Whether the event is about this very key. Without this test, pressing left shift with shift
    // among the modifiers would also end with the closing release below, and the key would not
    // stay down.
    auto names = [&](std::uint16_t code) {
        return std::any_of(edges.begin(), edges.end(),
                           [&](const auto& edge) { return edge.first == code; });
    };
    std::vector<std::uint16_t> pressed;
    for (const ModifierKey& modifier : kHeldModifiers) {
        // Never pressed for a modifier some device holds, nor around its own key.
        if (!modifiers.contains(modifier.option) || state.held.contains(modifier.option) ||
            names(modifier.code) || !poster_->canPostKey(modifier.code)) {
            continue;
        }
        // Only modifiers whose press was posted are remembered, so nothing is released that was
        // not pressed here.
        if (poster_->postKey(modifier.code, true)) pressed.push_back(modifier.code);
    }
    // Caps lock follows the event, but a receiver holding the key itself
    // keeps it as it is.
    const bool toggleCapsLock =
        modifiers.contains(ModifierKeys::capsLock) != state.capsLockLocked &&
        !names(ModifierKeyCodes::capsLock) && !isCapsLockKeyHeld() &&
        poster_->canPostKey(ModifierKeyCodes::capsLock);
    auto tapCapsLock = [&] {
        poster_->postKey(ModifierKeyCodes::capsLock, true);
        poster_->postKey(ModifierKeyCodes::capsLock, false);
    };
    if (toggleCapsLock) tapCapsLock();
    bool posted = true;
    // The post comes before the && so that a failed press does not skip the edges after it; a key
    // stroke's release is still tried.
    for (const auto& [code, isDown] : edges) posted = poster_->postKey(code, isDown) && posted;
    if (toggleCapsLock) tapCapsLock();
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) poster_->postKey(*it, false);
    return posted;
}

// Several receivers may hold the same key, yet the server should see it go down once and come up
// once. A first press is posted only if no other receiver holds the key, and a release only when
// the last holder lets go. If A and B both hold a key and A releases it, nothing is posted until B
// does too.
void InputInjector::key(const RemoteInputEvent::Key& event, const DeviceID& receiver) {
    const auto translated = HIDKeyTranslator::virtualKeyCode(event.keyCode);
    if (!translated) fail(Case::unsupportedKeyUsage);
    const std::uint16_t code = *translated;
    bool postDue = false;
    bool newlyAdded = false;
    {
        std::lock_guard lock(lock_);
        auto held = heldKeys_.find(receiver);
        const bool holds = held != heldKeys_.end() && held->second.count(code);
        if (event.isDown) {
            // A press of a key this receiver already holds is an auto-repeat and is posted again,
            // even if another receiver holds the key as well.
            postDue = holds || !isKeyHeldElsewhere(receiver, code);
            newlyAdded = !holds;
            heldKeys_[receiver].insert(code);
        } else {
            if (!holds) return;  // an ignored release touches no lease
            held->second.erase(code);
            if (held->second.empty()) heldKeys_.erase(held);
            // Another receiver holding the same key keeps it down.
            postDue = !isKeyHeldElsewhere(receiver, code);
        }
    }
    if (postDue && !postKeysWithModifiers({{code, event.isDown}}, event.modifiers)) {
        std::lock_guard lock(lock_);
        // A failed first press is forgotten, while a failed repeat leaves the key held, since the
        // earlier press did reach the server.
        if (event.isDown && newlyAdded) {
            auto held = heldKeys_.find(receiver);
            if (held != heldKeys_.end()) {
                held->second.erase(code);
                if (held->second.empty()) heldKeys_.erase(held);
            }
        } else if (!event.isDown) {
            // The server may still have the key down, so it counts as held again. Its lease was
            // not removed either, so expiry can try the release once more.
            heldKeys_[receiver].insert(code);
        }
        fail(Case::eventCreationFailed);
    }
    if (event.isDown) {
        // Each accepted press, repeats included, starts a new lease. Pointer motion does not renew
        // key leases, so a key that stops repeating is released once its last lease runs out.
        armKeySafetyLease(receiver, code);
    } else {
        std::lock_guard lock(lock_);
        removeKeySafetyLease(receiver, code);
    }
}

// Press and release go out in one call, so nothing enters the held set and no lease is needed.
void InputInjector::keyStroke(const RemoteInputEvent::KeyStroke& stroke) {
    const auto translated = HIDKeyTranslator::virtualKeyCode(stroke.keyCode);
    if (!translated) fail(Case::unsupportedKeyUsage);
    if (!postKeysWithModifiers({{*translated, true}, {*translated, false}}, stroke.modifiers)) {
        fail(Case::eventCreationFailed);
    }
}

// Plays one touch at a time as the left mouse button. The point is worked out first, so an unknown
// display or bad coordinate fails in every phase, even when no touch is active. lock_ stays held
// across the posts, which keeps the owner and the button in step.
void InputInjector::touch(const RemoteInputEvent::Touch& event, const DeviceID&,
                          const DisplayLayout& layout, const GlobalDisplayFrames& frames) {
    const GlobalPoint point =
        globalPoint(event.display, event.normalizedX, event.normalizedY, layout, frames);
    std::lock_guard lock(lock_);
    auto& owner = touchMouseState_.owner;
    switch (event.phase) {
        case InputPhase::began: {
            const bool leftHeld = std::any_of(
                heldPointerButtons_.begin(), heldPointerButtons_.end(),
                [](const auto& entry) { return entry.second.count(PointerButton::left) > 0; });
            // The left button may be held by any receiver, not just this one: the server has a
            // single pointer, and its button cannot be pressed twice.
            if (leftHeld || owner) fail(Case::invalidTouchTransition);
            owner = TouchMouseInteractionState::TouchOwner{event.display, event.id,
                                                           event.normalizedX, event.normalizedY};
            if (!poster_->movePointer(point) || !poster_->postButton(PointerButton::left, true)) {
                // Without the reset, a touch that never pressed the button would block every later
                // one.
                owner.reset();
                fail(Case::eventCreationFailed);
            }
            return;
        }
        case InputPhase::changed:
            // Updates and ends without an active touch are ignored, for example after
            // releaseAllHeldInputs() has already let go. One from a different touch than the owner
            // is an error.
            if (!owner) return;
            if (!touchMouseState_.isOwned(event.display, event.id)) {
                fail(Case::invalidTouchTransition);
            }
            // Compared in normalized coordinates as last posted, so a finger at rest causes no
            // posts.
            if (owner->normalizedX == event.normalizedX &&
                owner->normalizedY == event.normalizedY) {
                return;
            }
            if (!poster_->movePointer(point)) fail(Case::eventCreationFailed);
            owner->normalizedX = event.normalizedX;
            owner->normalizedY = event.normalizedY;
            return;
        case InputPhase::ended:
        case InputPhase::cancelled:
            if (!owner) return;
            if (!touchMouseState_.isOwned(event.display, event.id)) {
                fail(Case::invalidTouchTransition);
            }
            {
                // The finger lifts where the event says, which may be past the
                // last move the rate limit let through.
                const bool moved = (owner->normalizedX == event.normalizedX &&
                                    owner->normalizedY == event.normalizedY) ||
                                   poster_->movePointer(point);
                // The button is released even if the move failed, since a stuck button is worse
                // than a click a little off; the failed move is reported afterwards. If the
                // release itself fails, the owner stays, so a later end or a release of held
                // inputs can try again.
                if (!poster_->postButton(PointerButton::left, false))
                    fail(Case::eventCreationFailed);
                owner.reset();
                if (!moved) fail(Case::eventCreationFailed);
                return;
            }
    }
}

// Starts or renews the time limit on a held button. Timers are not cancelled: each arming stores a
// new token and queues a timer carrying it, and a timer whose token is no longer the stored one
// does nothing. Takes lock_ itself.
void InputInjector::armPointerButtonSafetyLease(const DeviceID& receiver, PointerButton button,
                                                bool force) {
    const std::uint64_t now = leaseRunner_->now();
    std::uint64_t token = 0;
    {
        std::lock_guard lock(lock_);
        auto held = heldPointerButtons_.find(receiver);
        // The button may have been let go between the post and this call; a lease for it would
        // then outlive the press.
        if (held == heldPointerButtons_.end() || !held->second.count(button)) return;
        auto& leases = pointerButtonSafetyLeases_[receiver];
        if (!force) {
            // A drag renews with each move, so a lease armed less than the spacing ago is left
            // alone, which avoids queuing a timer per move. The armedAt <= now test guards the
            // unsigned subtraction, which would wrap if the clock value were earlier.
            if (auto existing = leases.find(button);
                existing != leases.end() && existing->second.armedAtNanoseconds <= now &&
                now - existing->second.armedAtNanoseconds < buttonLeaseRenewalSpacingNanoseconds) {
                return;
            }
        }
        token = nextPointerButtonSafetyToken_ = nextToken(nextPointerButtonSafetyToken_);
        leases[button] = PointerButtonSafetyLease{token, now};
    }
    leaseRunner_->postDelayed(leaseDuration, [weak = weak_from_this(), receiver, button, token] {
        if (auto self = weak.lock()) self->expirePointerButtonSafetyLease(receiver, button, token);
    });
}

// Called after each successful pointer move, so a long drag keeps its button while it moves. A
// button held without motion is released when its last lease runs out.
void InputInjector::refreshPointerButtonSafetyLeases(const DeviceID& receiver) {
    std::set<PointerButton> held;
    {
        std::lock_guard lock(lock_);
        if (auto found = heldPointerButtons_.find(receiver); found != heldPointerButtons_.end()) {
            held = found->second;
        }
    }
    // Works on a copy because arming takes lock_ for each button in turn.
    for (PointerButton button : held) armPointerButtonSafetyLease(receiver, button, false);
}

// The caller must hold lock_. Does nothing when there is no lease, and erases the receiver's map
// once it is empty.
void InputInjector::removePointerButtonSafetyLease(const DeviceID& receiver, PointerButton button) {
    auto leases = pointerButtonSafetyLeases_.find(receiver);
    if (leases == pointerButtonSafetyLeases_.end()) return;
    leases->second.erase(button);
    if (leases->second.empty()) pointerButtonSafetyLeases_.erase(leases);
}

// Unlike button leases, this has no minimum spacing: each call replaces the token and queues
// another timer.
void InputInjector::armKeySafetyLease(const DeviceID& receiver, std::uint16_t keyCode) {
    std::uint64_t token = 0;
    {
        std::lock_guard lock(lock_);
        auto held = heldKeys_.find(receiver);
        if (held == heldKeys_.end() || !held->second.count(keyCode)) return;
        token = nextKeySafetyToken_ = nextToken(nextKeySafetyToken_);
        keySafetyLeases_[receiver][keyCode] = KeySafetyLease{token};
    }
    leaseRunner_->postDelayed(leaseDuration, [weak = weak_from_this(), receiver, keyCode, token] {
        if (auto self = weak.lock()) self->expireKeySafetyLease(receiver, keyCode, token);
    });
}

// The caller must hold lock_, as for removePointerButtonSafetyLease().
void InputInjector::removeKeySafetyLease(const DeviceID& receiver, std::uint16_t keyCode) {
    auto leases = keySafetyLeases_.find(receiver);
    if (leases == keySafetyLeases_.end()) return;
    leases->second.erase(keyCode);
    if (leases->second.empty()) keySafetyLeases_.erase(leases);
}

// Runs from the timer. It acts only if its token is still current and the button still held; a
// renewed lease or a released button makes it return. The state is cleared under lock_ and the
// release posted after it, with nobody to report a failure to.
void InputInjector::expirePointerButtonSafetyLease(const DeviceID& receiver, PointerButton button,
                                                   std::uint64_t token) {
    {
        std::lock_guard lock(lock_);
        auto leases = pointerButtonSafetyLeases_.find(receiver);
        if (leases == pointerButtonSafetyLeases_.end()) return;
        auto lease = leases->second.find(button);
        if (lease == leases->second.end() || lease->second.token != token) return;
        auto held = heldPointerButtons_.find(receiver);
        if (held == heldPointerButtons_.end() || !held->second.count(button)) return;
        held->second.erase(button);
        if (held->second.empty()) heldPointerButtons_.erase(held);
        // This erases the element that lease points to, so neither lease nor leases may be used
        // after it.
        removePointerButtonSafetyLease(receiver, button);
    }
    // Where the pointer is: a release carries no position and moves nothing.
    poster_->postButton(button, false);
}

void InputInjector::expireKeySafetyLease(const DeviceID& receiver, std::uint16_t keyCode,
                                         std::uint64_t token) {
    bool due = false;
    {
        std::lock_guard lock(lock_);
        auto leases = keySafetyLeases_.find(receiver);
        if (leases == keySafetyLeases_.end()) return;
        auto lease = leases->second.find(keyCode);
        if (lease == leases->second.end() || lease->second.token != token) return;
        auto held = heldKeys_.find(receiver);
        if (held == heldKeys_.end() || !held->second.count(keyCode)) return;
        held->second.erase(keyCode);
        if (held->second.empty()) heldKeys_.erase(held);
        removeKeySafetyLease(receiver, keyCode);
        // If another receiver holds the key too, only this one's hold ends and the key stays down
        // until the other lets go.
        due = !isKeyHeldElsewhere(receiver, keyCode);
    }
    if (due) poster_->postKey(keyCode, false);
}

// Ends everything one receiver has going. All its state is taken out under lock_ before anything
// is posted, so a second call finds nothing left, and timers already queued find no lease.
void InputInjector::releaseHeldInputs(const DeviceID& receiver) {
    bool touchReleased = false;
    std::set<PointerButton> buttons;
    std::set<std::uint16_t> keys;
    {
        std::lock_guard lock(lock_);
        touchReleased = touchMouseState_.releaseOwner(receiver);
        if (auto found = heldPointerButtons_.find(receiver); found != heldPointerButtons_.end()) {
            buttons = std::move(found->second);
            heldPointerButtons_.erase(found);
        }
        pointerButtonSafetyLeases_.erase(receiver);
        if (auto found = heldKeys_.find(receiver); found != heldKeys_.end()) {
            keys = std::move(found->second);
            heldKeys_.erase(found);
        }
        keySafetyLeases_.erase(receiver);
        // Keys another receiver still holds are dropped from the list, so they stay down at the
        // server.
        std::erase_if(keys, [&](std::uint16_t code) { return isKeyHeldElsewhere(receiver, code); });
        injectedPointerLocations_.erase(receiver);
        scrollRemainders_.erase(receiver);
    }
    postReleases(touchReleased, buttons, keys);
}

// Sets merge the holds of all receivers, so a key or button held by two of them is released once.
void InputInjector::releaseAllHeldInputs() {
    bool touchReleased = false;
    std::set<PointerButton> buttons;
    std::set<std::uint16_t> keys;
    {
        std::lock_guard lock(lock_);
        touchReleased = touchMouseState_.owner.has_value();
        touchMouseState_.owner.reset();
        for (const auto& [receiver, held] : heldPointerButtons_)
            buttons.insert(held.begin(), held.end());
        for (const auto& [receiver, held] : heldKeys_) keys.insert(held.begin(), held.end());
        heldPointerButtons_.clear();
        pointerButtonSafetyLeases_.clear();
        heldKeys_.clear();
        keySafetyLeases_.clear();
        injectedPointerLocations_.clear();
        scrollRemainders_.clear();
    }
    postReleases(touchReleased, buttons, keys);
}

// Called without lock_, on state already cleared. Results are ignored: there is no held state left
// to restore, and one failed release must not stop the others.
void InputInjector::postReleases(bool touchReleased, const std::set<PointerButton>& buttons,
                                 const std::set<std::uint16_t>& keys) {
    if (touchReleased || !buttons.empty() || !keys.empty()) {
        // A server that is gone has released everything itself.
        if (!poster_->isUsable()) return;
    }
    // The touch and a button hold share the left button; if it is also in the set, the loop below
    // releases it.
    if (touchReleased && !buttons.count(PointerButton::left)) {
        poster_->postButton(PointerButton::left, false);
    }
    for (PointerButton button : buttons) poster_->postButton(button, false);
    for (std::uint16_t code : keys) poster_->postKey(code, false);
}

// Relies on receivers with nothing held having no entry in the maps, which every erase in this
// class keeps up.
bool InputInjector::hasActiveRemoteInteraction() const {
    std::lock_guard lock(lock_);
    return touchMouseState_.owner.has_value() || !heldPointerButtons_.empty() || !heldKeys_.empty();
}

bool InputInjector::hasActiveRemoteInteraction(const DeviceID& receiver) const {
    std::lock_guard lock(lock_);
    return touchMouseState_.isOwned(receiver) || heldPointerButtons_.count(receiver) > 0 ||
           heldKeys_.count(receiver) > 0;
}

// Returns a copy taken under lock_, so the caller's set does not follow later changes.
std::set<PointerButton> InputInjector::heldButtons(const DeviceID& receiver) const {
    std::lock_guard lock(lock_);
    auto found = heldPointerButtons_.find(receiver);
    return found == heldPointerButtons_.end() ? std::set<PointerButton>{} : found->second;
}

std::set<std::uint16_t> InputInjector::heldKeys(const DeviceID& receiver) const {
    std::lock_guard lock(lock_);
    auto found = heldKeys_.find(receiver);
    return found == heldKeys_.end() ? std::set<std::uint16_t>{} : found->second;
}

// Empty until this receiver's first absolute move, and again after a move posted as relative
// motion or a release of its held inputs.
std::optional<GlobalPoint> InputInjector::storedLocation(const DeviceID& receiver) const {
    std::lock_guard lock(lock_);
    auto found = injectedPointerLocations_.find(receiver);
    if (found == injectedPointerLocations_.end()) return std::nullopt;
    return found->second;
}

std::optional<TouchMouseInteractionState::TouchOwner> InputInjector::touchOwner() const {
    std::lock_guard lock(lock_);
    return touchMouseState_.owner;
}

std::optional<InputInjector::PointerButtonSafetyLease> InputInjector::buttonLease(
    const DeviceID& receiver, PointerButton button) const {
    std::lock_guard lock(lock_);
    auto leases = pointerButtonSafetyLeases_.find(receiver);
    if (leases == pointerButtonSafetyLeases_.end()) return std::nullopt;
    auto lease = leases->second.find(button);
    if (lease == leases->second.end()) return std::nullopt;
    return lease->second;
}

std::optional<InputInjector::KeySafetyLease> InputInjector::keyLease(const DeviceID& receiver,
                                                                     std::uint16_t keyCode) const {
    std::lock_guard lock(lock_);
    auto leases = keySafetyLeases_.find(receiver);
    if (leases == keySafetyLeases_.end()) return std::nullopt;
    auto lease = leases->second.find(keyCode);
    if (lease == leases->second.end()) return std::nullopt;
    return lease->second;
}

// Setting the largest value makes the next button lease take token 1, which exercises the wrap in
// nextToken().
void InputInjector::setNextPointerButtonSafetyTokenForTesting(std::uint64_t previous) {
    std::lock_guard lock(lock_);
    nextPointerButtonSafetyToken_ = previous;
}

}  // namespace quorvel
