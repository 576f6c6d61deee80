// The injector's tables, leases and touch owner on the in-process poster,
// with lease timers on virtual time.
#include "hostkit/input/input_injector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/input/hid_key_translator.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/input/in_process_input_event_poster.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Case = InputInjectionErrorCase;
using Posted = PostedInputEvent;
using E = RemoteInputEvent;

// kMain is the main display. kA and kB serve both as displays and as the receivers that send
// input.
const DeviceID kMain{*Uuid::parse("00000000-0000-4000-8000-0000000000AA")};
const DeviceID kA{*Uuid::parse("0A000000-0000-4000-8000-000000000000")};
const DeviceID kB{*Uuid::parse("0B000000-0000-4000-8000-000000000000")};

DisplayNode node(const DeviceID& id, std::int64_t x, std::int64_t y, std::int64_t w,
                 std::int64_t h) {
    DisplayNode n;
    n.id = id;
    n.origin = {x, y};
    n.size = {w, h};
    return n;
}

// A fresh injector with its poster and virtual clock. The runner and the poster are declared
// before the injector because its initializer uses them. Leases run out only when a test advances
// the runner.
struct InjectorRig {
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<InProcessInputEventPoster> poster =
        std::make_shared<InProcessInputEventPoster>();
    std::shared_ptr<InputInjector> injector = InputInjector::create(poster, runner);
    // The main display, A's display on its right and B's below A.
    DisplayLayout layout{{node(kMain, 0, 0, 1920, 1080), node(kA, 1920, 0, 1600, 1000),
                          node(kB, 1920, 1000, 800, 600)}};
    // The main display is left out on purpose: a position on it has to come from its layout node,
    // and relative motion bounded by these frames cannot enter it.
    GlobalDisplayFrames frames{{kA, {1920, 0, 1600, 1000}}, {kB, {1920, 1000, 800, 600}}};

    // The receiver is the one the input is held for; the display a move or touch aims at is named
    // in the event itself. Layout and frames are passed afresh on each call, so a test can edit
    // them between two events.
    void inject(const E& event, const DeviceID& receiver = kA) {
        injector->inject(event, receiver, layout, frames);
    }
    // Injects the event for real and returns the case it was refused with, or nullopt if it was
    // accepted. An exception of another type passes through and fails the test.
    std::optional<Case> refusal(const E& event, const DeviceID& receiver = kA) {
        try {
            inject(event, receiver);
        } catch (const InputInjectionError& error) {
            return error.errorCase();
        }
        return std::nullopt;
    }
    // Returns what was posted since the last call and clears the record, so each expectation
    // covers just the steps before it.
    std::vector<Posted> takeEvents() {
        auto events = poster->events();
        poster->clearEvents();
        return events;
    }
};

E move(const DeviceID& display, double x, double y) {
    return {E::PointerMove{display, x, y}};
}
E relative(double dx, double dy) {
    return {E::RelativePointerMove{dx, dy}};
}
E button(PointerButton b, InputPhase phase) {
    return {E::Button{b, phase, 1}};
}
// Takes a HID usage, whereas posted events, heldKeys and keyLease use the translated key code:
// usage 0x04 becomes 30, 0x05 becomes 48 and 0x0B becomes 35.
E key(std::uint16_t usage, bool isDown, ModifierKeys modifiers = {}) {
    return {E::Key{usage, isDown, modifiers}};
}
E stroke(std::uint16_t usage, ModifierKeys modifiers = {}) {
    return {E::KeyStroke{usage, modifiers}};
}
// Takes dx before dy, but the posted scroll events list the vertical amount first.
E scroll(double dx, double dy, bool precise, RemoteScrollPhase phase = RemoteScrollPhase::changed) {
    return {E::Scroll{dx, dy, precise, phase}};
}
E touch(const DeviceID& display, std::uint32_t id, InputPhase phase, double x = 0.5,
        double y = 0.5) {
    return {E::Touch{display, id, phase, x, y}};
}

TEST(InputInjectorPositions, NormalizedPositionsLandInsideTheDisplay) {
    InjectorRig rig;
    struct Row {
        const char* what;
        DeviceID display;
        double x, y;
        GlobalPoint expected;
    };
    // A position is clamped to 0..1 and scaled by the size less one, so 1 lands on the last pixel.
    // On A, x = 1 gives 1920 + 1599 = 3519 and y = 1 gives 999; on B, 0.5 gives 0.5 * 799 = 399.5
    // past its left edge.
    const Row rows[] = {
        {"far corner", kA, 1, 1, {3519, 999}},
        {"clamped", kA, -0.5, 2, {1920, 999}},
        {"centre of B", kB, 0.5, 0.5, {1920 + 399.5, 1000 + 299.5}},
        {"main display from its node", kMain, 1, 0, {1919, 0}},
    };
    for (const auto& row : rows) {
        rig.inject(move(row.display, row.x, row.y));
        EXPECT_EQ(rig.takeEvents(), std::vector<Posted>{Posted::move(row.expected)}) << row.what;
    }
    EXPECT_EQ(rig.refusal(move(DeviceID::random(), 0, 0)), Case::unknownDisplay);
    // A frame takes precedence over the layout node: the node of the main display is still sound,
    // yet the zero width of the frame gets the move refused.
    rig.frames[kMain] = {0, 0, 0, 1080};
    EXPECT_EQ(rig.refusal(move(kMain, 0, 0)), Case::invalidCoordinate);
    rig.frames[kMain] = {NAN, 0, 1920, 1080};
    EXPECT_EQ(rig.refusal(move(kMain, 0, 0)), Case::invalidCoordinate);
    // An infinite position is refused, not clamped to the edge as the finite 2 was above.
    EXPECT_EQ(rig.refusal(move(kA, std::numeric_limits<double>::infinity(), 0)),
              Case::invalidCoordinate);
    // A frame without a layout node is still an unknown display.
    rig.frames[kMain] = {0, 0, 1920, 1080};
    rig.layout.removeDisplay(kMain);
    EXPECT_EQ(rig.refusal(move(kMain, 0, 0)), Case::unknownDisplay);
    // None of the refused moves posted anything.
    EXPECT_TRUE(rig.takeEvents().empty());
}

TEST(InputInjectorPositions, RelativeMotionCrossesTouchingDisplaysAndStopsAtTheEdge) {
    InjectorRig rig;
    rig.inject(move(kA, 1, 0.5));  // (3519, 499.5)
    // 3519 + 2000 lies beyond every display, so x stops at A's last column and y is kept. A step
    // of exactly 2000 is still accepted; the limit is checked further down.
    rig.inject(relative(2000, 0));
    EXPECT_EQ(rig.injector->storedLocation(kA), (GlobalPoint{3519, 499.5}));
    rig.inject(move(kA, 0, 1));   // (1920, 999)
    rig.inject(relative(10, 5));  // into B below
    // A ends at y = 999 and B starts at 1000, so 999 + 5 = 1004 is a point in B. Motion may cross
    // because the two displays touch.
    EXPECT_EQ(rig.injector->storedLocation(kA), (GlobalPoint{1930, 1004}));
    // The limit of 2000 holds for each axis and in both directions. Larger steps are refused, not
    // shortened.
    EXPECT_EQ(rig.refusal(relative(2000.5, 0)), Case::invalidCoordinate);
    EXPECT_EQ(rig.refusal(relative(0, -2000.5)), Case::invalidCoordinate);
    EXPECT_EQ(rig.refusal(relative(NAN, 0)), Case::invalidCoordinate);
    // The refused steps left the stored location as it was.
    EXPECT_EQ(rig.injector->storedLocation(kA), (GlobalPoint{1930, 1004}));
    // Without frames the layout's nodes bound the motion.
    rig.frames.clear();
    // From 1930, 1004 this aims at -70, -996, which is held at the corner of the main display.
    // That display is reachable now because the layout includes it, while the frames did not.
    rig.inject(relative(-2000, -2000));
    EXPECT_EQ(rig.injector->storedLocation(kA), (GlobalPoint{0, 0}));
}

TEST(InputInjectorPositions, AStaleStoredLocationGivesWayToThePointer) {
    InjectorRig rig;
    rig.inject(move(kA, 0.25, 0.25));  // (2319.75, 249.75)
    // The pointer reads whole pixels: within half a point the stored
    // location still counts, so sub-pixel motion adds up.
    rig.poster->setPointerLocation(GlobalPoint{2320, 250});
    rig.inject(relative(0.5, 0.5));
    // The stored 2319.75, 249.75 is a quarter point from the pointer, so it is the base. Starting
    // from the pointer would have given 2320.5, 250.5 and lost the fraction.
    EXPECT_EQ(rig.injector->storedLocation(kA), (GlobalPoint{2320.25, 250.25}));
    // The user moved the pointer since: the motion starts where it is.
    rig.poster->setPointerLocation(GlobalPoint{2600, 700});
    rig.inject(relative(10, -10));
    // 2600, 700 is far more than half a point from the stored location, so the step is added to
    // the pointer: 2610, 690.
    EXPECT_EQ(rig.injector->storedLocation(kA), (GlobalPoint{2610, 690}));
    // Nothing stored and no pointer to read: the origin.
    rig.poster->setPointerLocation(std::nullopt);
    rig.inject(relative(1, 1), kB);
    // From 0, 0 the step gives 1, 1. The frames list A and B alone, so the nearest allowed point
    // is on A's left edge: 1920, 1.
    EXPECT_EQ(rig.injector->storedLocation(kB), (GlobalPoint{1920, 1}));
}

TEST(InputInjectorButtons, PressesReleasesAndRefusals) {
    InjectorRig rig;
    rig.inject(button(PointerButton::left, InputPhase::began));
    rig.inject(button(PointerButton::left, InputPhase::began));    // a repeat posts nothing
    rig.inject(button(PointerButton::middle, InputPhase::ended));  // not held: nothing
    EXPECT_EQ(rig.takeEvents(), std::vector<Posted>{Posted::press(PointerButton::left, true)});
    EXPECT_EQ(rig.injector->heldButtons(kA), std::set<PointerButton>{PointerButton::left});
    // A button has no changed phase, so it is refused whether or not the button is held.
    EXPECT_EQ(rig.refusal(button(PointerButton::right, InputPhase::changed)),
              Case::invalidPointerTransition);
    // A cancelled press is let go just like an ended one, since the button would otherwise stay
    // down.
    rig.inject(button(PointerButton::left, InputPhase::cancelled));
    EXPECT_EQ(rig.takeEvents(), std::vector<Posted>{Posted::press(PointerButton::left, false)});
    EXPECT_FALSE(rig.injector->hasActiveRemoteInteraction());
    EXPECT_FALSE(rig.injector->buttonLease(kA, PointerButton::left));

    // A press the server did not take is undone.
    rig.poster->failNextPosts(1);
    EXPECT_EQ(rig.refusal(button(PointerButton::right, InputPhase::began)),
              Case::eventCreationFailed);
    // Both the held entry and its lease are taken back. If they stayed, the next press would count
    // as a repeat and post nothing.
    EXPECT_TRUE(rig.injector->heldButtons(kA).empty());
    EXPECT_FALSE(rig.injector->buttonLease(kA, PointerButton::right));
    // A release the server did not take still counts as released.
    rig.inject(button(PointerButton::right, InputPhase::began));
    rig.poster->failNextPosts(1);
    // The caller still learns of the failure, but the table is cleared first, so the button is not
    // reported as held after its end.
    EXPECT_EQ(rig.refusal(button(PointerButton::right, InputPhase::ended)),
              Case::eventCreationFailed);
    EXPECT_TRUE(rig.injector->heldButtons(kA).empty());
}

TEST(InputInjectorButtons, NoButtonEventMovesThePointer) {
    InjectorRig rig;
    // Stores 2719.5, 499.5 for A. A button event that went to the stored location would show up
    // below as a move away from 10, 10.
    rig.inject(move(kA, 0.5, 0.5));
    rig.poster->setPointerLocation(GlobalPoint{10, 10});  // the user moved it away
    rig.takeEvents();
    rig.inject(button(PointerButton::left, InputPhase::began));
    rig.runner->advance(3s);  // the lease releases it
    EXPECT_EQ(rig.takeEvents(), (std::vector<Posted>{Posted::press(PointerButton::left, true),
                                                     Posted::press(PointerButton::left, false)}));
    EXPECT_EQ(rig.poster->pointerLocation(), (GlobalPoint{10, 10}));
}

TEST(InputInjectorLeases, ASilentButtonIsReleasedThreeSecondsAfterItsLastArming) {
    InjectorRig rig;
    rig.inject(button(PointerButton::left, InputPhase::began));
    rig.takeEvents();
    // One millisecond short of the three-second lease nothing may be posted; the next millisecond
    // ends it.
    rig.runner->advance(2999ms);
    EXPECT_TRUE(rig.takeEvents().empty());
    rig.runner->advance(1ms);
    EXPECT_EQ(rig.takeEvents(), std::vector<Posted>{Posted::press(PointerButton::left, false)});
    EXPECT_TRUE(rig.injector->heldButtons(kA).empty());

    // Moves every 100 ms renew it at most every 750 ms; the release follows
    // more than 2.25 s and at most 3.0 s after the last move.
    rig.inject(button(PointerButton::left, InputPhase::began));
    const auto pressedToken = rig.injector->buttonLease(kA, PointerButton::left)->token;
    std::uint64_t lastMove = 0;
    // A move renews the lease only once it is at least 750 ms old. Steps of 100 ms therefore leave
    // the token alone at the seventh move (700 ms) and change it at the eighth (800 ms), since a
    // renewal gives out a new token.
    for (int i = 1; i <= 40; ++i) {
        rig.runner->advance(100ms);
        rig.inject(move(kA, 0.1 * (i % 10), 0.5));
        lastMove = rig.runner->now();
        if (i == 7) {
            EXPECT_EQ(rig.injector->buttonLease(kA, PointerButton::left)->token, pressedToken);
        }
        if (i == 8) {
            EXPECT_NE(rig.injector->buttonLease(kA, PointerButton::left)->token, pressedToken);
        }
    }
    rig.takeEvents();
    const auto armedAt = rig.injector->buttonLease(kA, PointerButton::left)->armedAtNanoseconds;
    // Stops one nanosecond before the lease runs out, counted from its last arming and not from
    // the last move.
    rig.runner->advance(std::chrono::nanoseconds(armedAt + 3'000'000'000 - rig.runner->now() - 1));
    EXPECT_TRUE(rig.takeEvents().empty());
    rig.runner->advance(1ns);
    EXPECT_EQ(rig.takeEvents(), std::vector<Posted>{Posted::press(PointerButton::left, false)});
    const auto afterLastMove = rig.runner->now() - lastMove;
    // A move that does not renew finds a lease younger than 750 ms, so more than 3.0 - 0.75 = 2.25
    // s remain. A move that renews leaves the full 3.0 s, as the fortieth move does here.
    EXPECT_GT(afterLastMove, 2'250'000'000u);
    EXPECT_LE(afterLastMove, 3'000'000'000u);
}

TEST(InputInjectorLeases, AReleaseRemovesTheLeaseAndTokensWrap) {
    InjectorRig rig;
    rig.inject(button(PointerButton::right, InputPhase::began));
    rig.runner->advance(2s);
    rig.inject(button(PointerButton::right, InputPhase::ended));
    rig.takeEvents();
    // Four seconds after the press, its three-second timer has come due. It must not post a second
    // release for a button already let go.
    rig.runner->advance(2s);
    EXPECT_TRUE(rig.takeEvents().empty());

    // With the counter at its highest value the next press gets token 1: the wrap skips 0.
    rig.injector->setNextPointerButtonSafetyTokenForTesting(
        std::numeric_limits<std::uint64_t>::max());
    rig.inject(button(PointerButton::middle, InputPhase::began));
    EXPECT_EQ(rig.injector->buttonLease(kA, PointerButton::middle)->token, 1u);
}

TEST(InputInjectorLeases, KeysRepeatForeverAndShareAcrossReceivers) {
    InjectorRig rig;
    const std::uint16_t a = 30;  // usage 4
    // The repeats span five seconds, longer than one lease, so the key stays held only because
    // each repeated key-down renews it.
    for (int i = 0; i < 100; ++i) {
        rig.inject(key(0x04, true));
        rig.runner->advance(50ms);
    }
    EXPECT_EQ(rig.injector->heldKeys(kA), std::set<std::uint16_t>{a});
    rig.takeEvents();
    // The loop advanced 50 ms after the last key-down, so 2950 ms remain of the three seconds.
    rig.runner->advance(2950ms - 1ns);
    EXPECT_TRUE(rig.takeEvents().empty());
    rig.runner->advance(1ns);
    EXPECT_EQ(rig.takeEvents(), std::vector<Posted>{Posted::key(a, false)});

    // A and B hold the same key: one key-down; A's lease ends without a
    // key-up; B's release posts it.
    rig.inject(key(0x04, true), kA);
    rig.runner->advance(1s);
    // B's lease starts a second after A's. Two seconds from here A's is over, while B's has
    // another second to run.
    rig.inject(key(0x04, true), kB);
    EXPECT_EQ(rig.takeEvents(), std::vector<Posted>{Posted::key(a, true)});
    rig.runner->advance(2s);
    EXPECT_TRUE(rig.injector->heldKeys(kA).empty());
    EXPECT_TRUE(rig.takeEvents().empty());
    // B is now the last holder, so its release is the one that reaches the server.
    rig.inject(key(0x04, false), kB);
    EXPECT_EQ(rig.takeEvents(), std::vector<Posted>{Posted::key(a, false)});
}

TEST(InputInjectorKeys, ReceiversSharingAKeyKeepItDown) {
    InjectorRig rig;
    rig.inject(key(0x04, true), kA);
    // Holds are kept per receiver, but the server sees one key: it goes down with the first holder
    // and up with the last.
    rig.inject(key(0x04, true), kB);   // held elsewhere: not posted
    rig.inject(key(0x04, false), kB);  // A still holds it
    EXPECT_EQ(rig.takeEvents(), std::vector<Posted>{Posted::key(30, true)});
    rig.inject(key(0x04, false), kA);
    EXPECT_EQ(rig.takeEvents(), std::vector<Posted>{Posted::key(30, false)});
    // An unheld release does nothing at all.
    rig.inject(key(0x04, false), kA);
    EXPECT_TRUE(rig.takeEvents().empty());
}

TEST(InputInjectorKeys, RefusalsLeaveNothingHeld) {
    InjectorRig rig;
    // A usage the translator does not know is refused before anything is posted, as an edge and as
    // a stroke alike.
    EXPECT_EQ(rig.refusal(key(0x46, true)), Case::unsupportedKeyUsage);
    EXPECT_EQ(rig.refusal(stroke(0x46)), Case::unsupportedKeyUsage);
    EXPECT_EQ(rig.refusal(E{E::Text{"hello"}}), Case::unsupportedTextInjection);
    // Outside the server's key range.
    rig.poster->setKeyRange(0, 29);
    EXPECT_EQ(rig.refusal(key(0x04, true)), Case::eventCreationFailed);
    EXPECT_EQ(rig.refusal(stroke(0x04)), Case::eventCreationFailed);
    // The failed press leaves neither a held entry nor a lease, so no later timer posts a release
    // for a key that never went down.
    EXPECT_TRUE(rig.injector->heldKeys(kA).empty());
    EXPECT_FALSE(rig.injector->keyLease(kA, 30));
    EXPECT_TRUE(rig.takeEvents().empty());
    rig.poster->setUsable(false);
    // The permission is checked before the kind of event: the same text was refused as unsupported
    // while the poster was usable.
    EXPECT_EQ(rig.refusal(E{E::Text{"hello"}}), Case::accessibilityPermissionRequired);
    EXPECT_EQ(rig.refusal(move(kA, 0, 0)), Case::accessibilityPermissionRequired);
    EXPECT_FALSE(rig.injector->isAccessibilityTrusted());
}

TEST(InputInjectorKeys, ModifiersThatAreNotHeldArePressedAroundTheKey) {
    using M = ModifierKeys;
    constexpr std::uint16_t h = 35, shift = 42, ctrl = 29, alt = 56, meta = 125, caps = 58;
    // otherDevicesHold stands for modifiers held down on another keyboard. The injector counts
    // them as present, so it neither presses nor releases them.
    struct Row {
        const char* what;
        E event;
        ModifierKeys otherDevicesHold;
        bool capsLocked;
        std::vector<Posted> expected;
    };
    // Missing modifiers go down before the key and come up in reverse order after it. Caps lock is
    // a toggle, so a wrong state is flipped by a full press and release before the key and flipped
    // back the same way after it. On a key edge the modifiers come up right after the key-down,
    // while the key itself stays down. The shift key gets no shift pressed around it, as the
    // closing release would undo the very press that was asked for.
    const Row rows[] = {
        {"shift and command",
         stroke(0x0B, M::shift | M::command),
         {},
         false,
         {Posted::key(shift, true), Posted::key(meta, true), Posted::key(h, true),
          Posted::key(h, false), Posted::key(meta, false), Posted::key(shift, false)}},
        {"shift already held by the keyboard",
         stroke(0x0B, M::shift),
         M::shift,
         false,
         {Posted::key(h, true), Posted::key(h, false)}},
        {"control and option on a key edge",
         key(0x0B, true, M::control | M::option),
         {},
         false,
         {Posted::key(ctrl, true), Posted::key(alt, true), Posted::key(h, true),
          Posted::key(alt, false), Posted::key(ctrl, false)}},
        {"caps lock wanted, unlocked",
         stroke(0x0B, M::capsLock),
         {},
         false,
         {Posted::key(caps, true), Posted::key(caps, false), Posted::key(h, true),
          Posted::key(h, false), Posted::key(caps, true), Posted::key(caps, false)}},
        {"caps lock locked, not wanted",
         stroke(0x0B),
         {},
         true,
         {Posted::key(caps, true), Posted::key(caps, false), Posted::key(h, true),
          Posted::key(h, false), Posted::key(caps, true), Posted::key(caps, false)}},
        {"caps lock as the server has it",
         stroke(0x0B, M::capsLock),
         {},
         true,
         {Posted::key(h, true), Posted::key(h, false)}},
        {"the shift key itself", key(0xE1, true, M::shift), {}, false, {Posted::key(shift, true)}},
        {"bits above the five ignored",
         stroke(0x0B, M(64)),
         {},
         false,
         {Posted::key(h, true), Posted::key(h, false)}},
    };
    for (const auto& row : rows) {
        // A new rig for each row: the rows with a key edge leave their key held, which would turn
        // a later press of it into a repeat.
        InjectorRig rig;
        rig.poster->setOtherDevicesModifiers(row.otherDevicesHold);
        rig.poster->setCapsLockLocked(row.capsLocked);
        rig.inject(row.event);
        EXPECT_EQ(rig.takeEvents(), row.expected) << row.what;
        // Whatever the event asked for, the lock ends as the person had it.
        EXPECT_EQ(rig.poster->modifierState().capsLockLocked, row.capsLocked) << row.what;
    }
}

TEST(InputInjectorScroll, LinesAndPreciseNotches) {
    InjectorRig rig;
    // Lines are rounded to whole notches, halves away from zero: dx -2.5 becomes -3. The posted
    // event lists the vertical 3 first.
    rig.inject(scroll(-2.5, 3, false));
    rig.inject(scroll(0.4, -0.4, false));  // rounds to nothing: nothing posted
    // One event posts at most ten notches per axis, for lines and for precise points alike.
    rig.inject(scroll(0, 10'000, false));
    rig.inject(scroll(-10'000, 0, true));
    EXPECT_EQ(rig.takeEvents(), (std::vector<Posted>{Posted::scroll(3, -3), Posted::scroll(10, 0),
                                                     Posted::scroll(0, -10)}));
    // The capped excess is not kept: the next small scroll posts no burst.
    rig.inject(scroll(-5, 0, true, RemoteScrollPhase::ended));
    EXPECT_TRUE(rig.takeEvents().empty());

    // Precise points gather per receiver and axis, a notch per 10, until the
    // gesture ends.
    rig.inject(scroll(0, 12.5, true, RemoteScrollPhase::began));
    rig.inject(scroll(0, 8, true));
    rig.inject(scroll(0, -4, true), kB);
    rig.inject(scroll(0, 9, true, RemoteScrollPhase::ended));
    rig.inject(scroll(0, 9, true, RemoteScrollPhase::began));
    EXPECT_EQ(rig.takeEvents(), (std::vector<Posted>{Posted::scroll(1, 0), Posted::scroll(1, 0)}));
    EXPECT_EQ(rig.refusal(scroll(NAN, 1, false)), Case::invalidCoordinate);
    EXPECT_EQ(rig.refusal(scroll(0, INFINITY, true), kB), Case::invalidCoordinate);
    // B's -4 from before is still there, untouched by the end of A's gesture and by the refused
    // event. Momentum adds to it: -4 - 1 - 5 = -10, one notch down.
    rig.inject(scroll(0, -1, true, RemoteScrollPhase::momentumChanged), kB);
    rig.inject(scroll(0, -5, true, RemoteScrollPhase::momentumEnded), kB);
    EXPECT_EQ(rig.takeEvents(), (std::vector<Posted>{Posted::scroll(-1, 0)}));
}

TEST(InputInjectorScroll, PrecisePointsGoOnWhereTheServerTakesThem) {
    using P = RemoteScrollPhase;
    struct Row {
        const char* what;
        E event;
        std::vector<Posted> expected;
    };
    // The first two values of preciseScroll are the vertical and the horizontal points; the flag
    // marks the end of the scroll. An event with no motion is skipped mid-gesture but still posted
    // at the end, so that the finish gets through. The cap is 100 points, the same ten notches at
    // 10 points each.
    const Row rows[] = {
        {"a gesture begins",
         scroll(0, 12.5, true, P::began),
         {Posted::preciseScroll(12.5, 0, false)}},
        {"both axes, signed as notches",
         scroll(3, -4.25, true, P::changed),
         {Posted::preciseScroll(-4.25, 3, false)}},
        {"no motion mid-gesture posts nothing", scroll(0, 0, true, P::changed), {}},
        {"the fingers lift with no motion",
         scroll(0, 0, true, P::ended),
         {Posted::preciseScroll(0, 0, true)}},
        {"momentum carries on",
         scroll(0, -1.5, true, P::momentumChanged),
         {Posted::preciseScroll(-1.5, 0, false)}},
        {"momentum runs out",
         scroll(0, -0.5, true, P::momentumEnded),
         {Posted::preciseScroll(-0.5, 0, true)}},
        {"a cancelled gesture finishes",
         scroll(1, 0, true, P::cancelled),
         {Posted::preciseScroll(0, 1, true)}},
        {"capped at ten notches of points",
         scroll(-10'000, 10'000, true, P::changed),
         {Posted::preciseScroll(100, -100, false)}},
        {"lines stay notches", scroll(0, 2, false, P::changed), {Posted::scroll(2, 0)}},
    };
    // One rig serves all the rows, which also shows that nothing is gathered here: the 12.5 of the
    // first row leaves no remainder in the next.
    InjectorRig rig;
    rig.poster->setTakesPreciseScroll(true);
    for (const auto& row : rows) {
        rig.inject(row.event);
        EXPECT_EQ(rig.takeEvents(), row.expected) << row.what;
    }
    // A post that makes no event is refused as such.
    rig.poster->failNextPosts(1);
    EXPECT_EQ(rig.refusal(scroll(0, 5, true, P::changed)), Case::eventCreationFailed);
    EXPECT_EQ(rig.refusal(scroll(0, NAN, true, P::changed)), Case::invalidCoordinate);
}

TEST(InputInjectorTouch, OneTouchOwnsTheLeftButton) {
    InjectorRig rig;
    rig.inject(touch(kA, 1, InputPhase::changed));  // no owner: silent
    // A touch that begins first moves the pointer to the finger and then presses the left button,
    // so the click lands there.
    rig.inject(touch(kA, 1, InputPhase::began, 0, 0));
    // While a touch is active, a second finger of the same receiver is refused. So is the same
    // touch id from another receiver: the owner is the pair of receiver and id.
    EXPECT_EQ(rig.refusal(touch(kA, 2, InputPhase::began)), Case::invalidTouchTransition);
    EXPECT_EQ(rig.refusal(touch(kA, 2, InputPhase::changed)), Case::invalidTouchTransition);
    EXPECT_EQ(rig.refusal(touch(kB, 1, InputPhase::ended)), Case::invalidTouchTransition);
    // The touch holds the left button for everyone, so B's press of it is refused. The right
    // button stays free.
    EXPECT_EQ(rig.refusal(button(PointerButton::left, InputPhase::began), kB),
              Case::invalidPointerTransition);
    rig.inject(button(PointerButton::right, InputPhase::began), kB);
    rig.inject(touch(kA, 1, InputPhase::changed, 0, 0));  // not moved: nothing
    rig.inject(touch(kA, 1, InputPhase::changed, 1, 1));
    // The finger ends where its last move put it, so the release needs no further move.
    rig.inject(touch(kA, 1, InputPhase::ended, 1, 1));
    EXPECT_EQ(
        rig.takeEvents(),
        (std::vector<Posted>{Posted::move({1920, 0}), Posted::press(PointerButton::left, true),
                             Posted::press(PointerButton::right, true), Posted::move({3519, 999}),
                             Posted::press(PointerButton::left, false)}));
    EXPECT_FALSE(rig.injector->touchOwner());
    // Touch never writes the pointer tables.
    EXPECT_FALSE(rig.injector->storedLocation(kA));
    EXPECT_TRUE(rig.injector->heldButtons(kA).empty());

    // The rule works the other way round too: while B holds the left button no touch can begin,
    // and the refused one does not become the owner.
    rig.inject(button(PointerButton::left, InputPhase::began), kB);
    EXPECT_EQ(rig.refusal(touch(kA, 3, InputPhase::began)), Case::invalidTouchTransition);
    EXPECT_FALSE(rig.injector->touchOwner());
}

TEST(InputInjectorTouch, AFingerLiftsWhereItsEndSays) {
    // The last move may have been shed by the rate limit or the stale-motion
    // drop: the release goes where the end event puts the finger.
    for (InputPhase end : {InputPhase::ended, InputPhase::cancelled}) {
        InjectorRig rig;
        rig.inject(touch(kA, 1, InputPhase::began, 0, 0));
        // No changed event comes in between, so the move to 3519, 999 can come only from the end
        // event. It must precede the release, or a drag would be dropped at its start.
        rig.inject(touch(kA, 1, end, 1, 1));
        EXPECT_EQ(rig.takeEvents(),
                  (std::vector<Posted>{
                      Posted::move({1920, 0}), Posted::press(PointerButton::left, true),
                      Posted::move({3519, 999}), Posted::press(PointerButton::left, false)}));
        EXPECT_FALSE(rig.injector->touchOwner());
    }
}

TEST(InputInjectorRelease, OneReceiverOrEverything) {
    InjectorRig rig;
    // Touch id 0 is a valid owner like any other; having no owner is a separate state.
    rig.inject(touch(kA, 0, InputPhase::began));
    rig.inject(key(0x04, true), kA);
    rig.inject(key(0x05, true), kA);
    rig.inject(key(0x04, true), kB);
    rig.inject(button(PointerButton::right, InputPhase::began), kB);
    // Gives A a stored location, so that the release below can be seen to forget it.
    rig.inject(move(kA, 0.5, 0.5), kA);
    rig.takeEvents();
    EXPECT_TRUE(rig.injector->hasActiveRemoteInteraction(kA));

    rig.injector->releaseHeldInputs(kA);
    // B still holds A's first key: only the second goes up.
    EXPECT_EQ(rig.takeEvents(), (std::vector<Posted>{Posted::press(PointerButton::left, false),
                                                     Posted::key(48, false)}));
    EXPECT_FALSE(rig.injector->touchOwner());
    EXPECT_FALSE(rig.injector->storedLocation(kA));
    EXPECT_FALSE(rig.injector->hasActiveRemoteInteraction(kA));
    // B's right button and its hold on the shared key are untouched.
    EXPECT_TRUE(rig.injector->hasActiveRemoteInteraction());

    rig.injector->releaseAllHeldInputs();
    // The key that A and B shared goes up now, with its last holder. Buttons are released before
    // keys.
    EXPECT_EQ(rig.takeEvents(), (std::vector<Posted>{Posted::press(PointerButton::right, false),
                                                     Posted::key(30, false)}));
    EXPECT_FALSE(rig.injector->hasActiveRemoteInteraction());
    // The poster keeps its own record of what is down, so this checks the result independently of
    // the injector's tables.
    EXPECT_TRUE(rig.poster->heldKeys().empty());
    EXPECT_TRUE(rig.poster->heldButtons().empty());
    // Lease timers of released inputs find nothing.
    rig.runner->advance(5s);
    EXPECT_TRUE(rig.takeEvents().empty());
}

TEST(InputInjectorRelease, EveryKeyPressedThenSilenceLeavesNothingDown) {
    InjectorRig rig;
    // No time passes between the presses, so all the leases start together and end at the same
    // three-second mark.
    for (const auto& [usage, code] : HIDKeyTranslator::table) rig.inject(key(usage, true));
    // Keys are held by code, so the two usages that share one count as a single key.
    EXPECT_EQ(rig.poster->heldKeys().size(), 101u);  // two usages share the backslash key
    rig.runner->advance(3s);
    EXPECT_TRUE(rig.poster->heldKeys().empty());
    EXPECT_FALSE(rig.injector->hasActiveRemoteInteraction());
}

TEST(InputInjectorRelease, DiscardingTheInjectorReleasesWhatIsHeld) {
    // The runner and the poster live outside the inner scope, so they can be examined after the
    // injector is gone.
    auto runner = std::make_shared<ManualTaskRunner>();
    auto poster = std::make_shared<InProcessInputEventPoster>();
    {
        auto injector = InputInjector::create(poster, runner);
        // Keys and buttons need no display, so an empty layout and no frames will do.
        injector->inject(key(0x04, true), kA, {}, {});
        injector->inject(button(PointerButton::left, InputPhase::began), kA, {}, {});
    }
    // Time has not moved yet, so these releases come from the end of the injector and not from a
    // lease. Its pending timers must not keep it alive, or nothing would have been released here.
    EXPECT_TRUE(poster->heldKeys().empty());
    EXPECT_TRUE(poster->heldButtons().empty());
    // Lets the leftover timers come due with the injector gone. There is nothing to compare; they
    // have to run without touching it.
    runner->advance(5s);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
