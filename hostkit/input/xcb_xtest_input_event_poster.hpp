#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hostkit/input/injected_input_sources.hpp"
#include "hostkit/input/input_event_poster.hpp"

namespace quorvel {

// Posts through the X server's XTest extension, on a connection of its own.
// Its events come from the XTEST slaves of one master pair: the client
// pointer, pinned to the first master pointer when none is set, and its
// keyboard; the poster names that pair in the injected sources, so the input
// listener knows its events. XKB RepeatKeys is turned off on that XTEST
// keyboard slave alone: receivers send their own repeats, and the server's
// would double them while the user's keyboard keeps repeating. Global points
// are root pixels once the RandR primary monitor's origin is added (one point
// is one pixel). Buttons 1, 2, 3 are left, middle, right; wheel notches are
// clicks of buttons 4 to 7.
//
// Pointer motion waits for nothing: a move is one XTest request, written at
// once, and a receiver's relative motion goes as XTest relative motion, which
// the server applies unaccelerated to wherever the pointer really is. What a
// move needs to know is kept: the primary monitor's origin and the CRTCs' boxes
// (RandR keeps the pointer inside them, and a monitor made without an output
// has none), read again when RandR reports a screen or CRTC change, and the
// monitors also read every half second without waiting, as setting a monitor
// reports nothing. An absolute move is false when its target lies outside
// every CRTC: the server holds the pointer at the nearest edge instead.
// Behind a move, while none is outstanding, goes a QueryPointer that nothing
// waits for: its answer says where the pointer went, and one left unanswered
// past 250 ms means another client holds the server grabbed. pointerLocation()
// gives the place its last move or that answer left; it asks the server only
// when it knows none (before its first move, after one the server held back).
//
// The keyboard's held and locked modifiers are kept from XKB's state events
// once a first answer has given them. Buttons, keys and wheel clicks are
// confirmed by a round trip waited for at most 250 ms. A press after 50 ms
// without any answer asks the server first: written to a server another
// client holds, it would be typed seconds later, when the hold ends. A server
// that stopped answering fails every event (at once, until it answers again)
// instead of holding the injection queue, and what may have stayed pressed
// meanwhile is released when it answers. A lost server makes the poster unusable; it
// tries to connect again at most once a second. One caller at a time (the injection queue); a lock
// keeps the connection safe from others.
class XcbXTestInputEventPoster final : public InputEventPoster {
public:
    // `displayName` as in $DISPLAY; empty: $DISPLAY.
    XcbXTestInputEventPoster(std::string displayName,
                             std::shared_ptr<InjectedInputSources> injectedSources);
    ~XcbXTestInputEventPoster() override;
    XcbXTestInputEventPoster(const XcbXTestInputEventPoster&) = delete;
    XcbXTestInputEventPoster& operator=(const XcbXTestInputEventPoster&) = delete;

    // Whether the named server has XTest and XInput 2, for the backend choice.
    static bool probe(const std::optional<std::string>& displayName);

    bool isUsable() override;
    std::optional<GlobalPoint> pointerLocation() override;
    bool movePointer(GlobalPoint point) override;
    bool movesAtOnce() override;
    bool postsRelativeMotion() const override { return true; }
    bool movePointerBy(GlobalPoint expected, double deltaX, double deltaY) override;
    bool postButton(PointerButton button, bool isDown) override;
    bool postScroll(std::int32_t verticalNotches, std::int32_t horizontalNotches) override;
    bool canPostKey(std::uint16_t evdevCode) override;
    bool postKey(std::uint16_t evdevCode, bool isDown) override;
    InputModifierState modifierState() override;

    // The master pointer and keyboard it posts through (0 before connecting).
    std::uint16_t pointerMaster() const;
    std::uint16_t keyboardMaster() const;
    // Whether RepeatKeys was turned off on its XTEST keyboard.
    bool disabledServerRepeat() const;

private:
    struct Connection;

    bool connected();  // under mutex_; connects when due
    std::optional<std::pair<std::int32_t, std::int32_t>> primaryOrigin();
    // Takes in, without waiting, what the server sent since: RandR's screen
    // changes, the monitors and the pointer's answers; marks a server that
    // left its pointer answer overdue as not answering; then rereads a
    // changed screen.
    void absorb();
    // absorb() but for the screen's reread.
    void absorbWithoutWaiting();
    // The CRTCs' boxes and the root's size, waited for; after a change.
    void readScreen();
    // Whether the server keeps the pointer exactly at this root pixel.
    bool holdsPointerAt(std::int32_t x, std::int32_t y) const;
    // After a motion request: the pointer's answer when none is outstanding,
    // the monitors when due, and one flush.
    bool sendMotionFollowers();
    // Sends one event and waits, with the input path's deadline, for the
    // server to have taken it; under mutex_.
    bool fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    // Whether nothing is outstanding from a server that stopped answering;
    // when it answers again, sends the releases kept meanwhile.
    bool answering();
    bool confirmed(unsigned int sequence);
    // A press or release whose arrival is not known: released once the
    // server answers again.
    void noteUnconfirmed(std::uint8_t type, std::uint8_t detail);

    const std::string displayName_;
    const std::shared_ptr<InjectedInputSources> injectedSources_;
    mutable std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    std::optional<std::chrono::steady_clock::time_point> lastAttempt_;
};

}  // namespace quorvel
