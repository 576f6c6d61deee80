// The Mutter poster. Against the fake Mutter, which lists every call with its
// arguments and refuses input from any connection but the session's maker, a
// table of what each event becomes on the bus; under a private headless
// GNOME session, the display fixture window fullscreen on a receiver's
// display logs what arrived: the far corner, "Hi" with shift, a click and a
// scroll each way. A display whose stream nobody consumes refuses a move.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/input/injected_pointer_motion_marks.hpp"
#include "hostkit/input/input_injector.hpp"
#include "hostkit/input/linux_input_event_poster_selection.hpp"
#include "hostkit/input/mutter_remote_desktop_input_event_poster.hpp"
#include "tests/support/display_fixture_window.hpp"
#include "tests/support/fake_mutter_session.hpp"
#include "tests/support/private_mutter_session.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Bridge = MutterVirtualDisplayBridge;

// A display's stream whose consumer the test can end: Mutter then has
// nobody consuming it.
class EndableStream final : public MutterDisplayStream {
public:
    explicit EndableStream(std::shared_ptr<MutterDisplayStream> inner) : inner_(std::move(inner)) {}
    // The flag is tested first, so after end() the answer is false without a look at the released
    // inner stream. A null inner stream counts as not running too.
    bool isRunning() const override { return !ended_ && inner_ && inner_->isRunning(); }
    // Raises the flag before it drops this wrapper's share of the inner stream. Whoever holds the
    // wrapper keeps a valid object that now answers isRunning() with false.
    void end() {
        ended_ = true;
        inner_.reset();
    }

private:
    std::atomic<bool> ended_{false};
    std::shared_ptr<MutterDisplayStream> inner_;
};

// Puts an EndableStream around what the inner factory returns and keeps a share of it in creation
// order, so a test can end a stream the bridge is still using. The function from factory()
// captures this, so the struct has to outlive the bridge; both tests declare it first.
struct EndableStreams {
    MutterDisplayStreamFactory inner;
    std::vector<std::shared_ptr<EndableStream>> made;
    MutterDisplayStreamFactory factory() {
        return [this](const MutterStreamRequest& request) -> std::shared_ptr<MutterDisplayStream> {
            auto stream = inner(request);
            // A failed stream is passed on as null and not recorded, so made holds just the
            // streams that came to be.
            if (!stream) return nullptr;
            made.push_back(std::make_shared<EndableStream>(std::move(stream)));
            return made.back();
        };
    }
};

// Stands in for a consumer that never stops. With it, a display's stream stops running only
// through the EndableStream around it.
class FakeStream final : public MutterDisplayStream {
public:
    bool isRunning() const override { return true; }
};

// rfind with position 0 can match only at the start, so this counts the calls that begin with the
// prefix, not those that merely contain it.
std::size_t countOf(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }));
}

TEST(MutterRemoteDesktopInput, EachEventIsItsCallOnTheSessionOfTheDisplayUnderThePointer) {
    test::FakeMutterSession mutter;
    if (mutter.address().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private bus or python3-dbus did not come up");
    EndableStreams streams;
    streams.inner =
        [&](const MutterStreamRequest& request) -> std::shared_ptr<MutterDisplayStream> {
        // As PipeWire's consumer would: the fake then lists a virtual monitor.
        mutter.negotiate(request.node, static_cast<std::int32_t>(request.pixelWidth),
                         static_cast<std::int32_t>(request.pixelHeight));
        return std::make_shared<FakeStream>();
    };
    Bridge::Options options;
    options.busAddress = mutter.address();
    options.streamFactory = streams.factory();
    Bridge bridge(options);
    ASSERT_EQ(bridge.checkRuntime(), 0);
    const auto made = bridge.createDisplay(
        makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024}));
    ASSERT_EQ(made.failureStage, virtual_display_creation_stage::none) << mutter.log();
    const auto address = bridge.streamAddress(made.displayID);
    ASSERT_TRUE(address);
    // The coordinates below rest on this arrangement: the new display begins where the main one
    // ends, at x = 1920, and its last column is 1920 + 1365 = 3285.
    ASSERT_EQ(bridge.inputAreas(),
              (std::vector<Bridge::InputArea>{{Bridge::mainDisplayID, 0, 0, 1920, 1080},
                                              {made.displayID, 1920, 0, 1366, 1024}}));

    // This has to be asked before the table runs, since the row that moves onto the main display
    // starts its recording.
    EXPECT_FALSE(bridge.stream(Bridge::mainDisplayID)) << "the main display is recorded on use";
    auto poster = makeInputEventPoster(InputEventPosterKind::mutter, {}, nullptr, {}, {}, &bridge);
    ASSERT_TRUE(poster->isUsable());
    const std::string session = address->remoteDesktopSession;
    const std::string motion = "NotifyPointerMotionAbsolute ";
    // The closing space ends the stream's name, so another stream whose name merely begins the
    // same does not match.
    const std::string onDisplay = motion + address->stream + " ";
    struct Case {
        const char* what;
        std::function<bool()> post;
        bool answer;
        // The calls the fake lists for it, in order; none when empty.
        std::vector<std::string> calls;
    };
    // The rows run in order on one poster and build on each other: the right button and the shift
    // key pressed in earlier rows stay down until the last row lets them go. Moving or dropping a
    // row changes what later ones see.
    const Case cases[] = {
        {"the display's far corner",
         [&] {
             // Global x 3285 less the display's origin 1920 gives 1365 on its stream, the last
             // pixel of a width of 1366; y 1023 is the last of 1024 rows.
             return poster->movePointer({1920 + 1365, 1023});
         },
         true,
         {onDisplay + "1365 1023"}},
        {"a point of no display",
         [&] {
             return poster->movePointer({-5, 10});
         },
         false,
         {}},
        {"a left click",
         [&] {
             // Buttons go out under their evdev codes: BTN_LEFT is 272, BTN_RIGHT 273 and
             // BTN_MIDDLE 274, followed by 1 for down and 0 for up.
             return poster->postButton(PointerButton::left, true) &&
                    poster->postButton(PointerButton::left, false);
         },
         true,
         {"NotifyPointerButton " + session + " 272 1",
          "NotifyPointerButton " + session + " 272 0"}},
        {"right and middle",
         [&] {
             // Neither button is released here. The last row lets the right one go through this
             // same session; the middle one stays down.
             return poster->postButton(PointerButton::right, true) &&
                    poster->postButton(PointerButton::middle, true);
         },
         true,
         {"NotifyPointerButton " + session + " 273 1",
          "NotifyPointerButton " + session + " 274 1"}},
        {"a line up, two right",
         [&] { return poster->postScroll(1, -2); },
         true,
         {"NotifyPointerAxisDiscrete " + session + " 0 -1",
          "NotifyPointerAxisDiscrete " + session + " 1 2"}},
        {"a touchpad's scroll up and left, then the fingers lift",
         [&] {
             // The vertical amount comes first in the poster's call but second on the bus, and
             // both signs turn: (12.5, 3) becomes -3 -12.5. Line scrolls turn as well: (1, -2)
             // becomes -1 on axis 0 and 2 on axis 1. Lifting the fingers changes the last argument
             // from 4 to 5.
             return poster->postPreciseScroll(12.5, 3, false) &&
                    poster->postPreciseScroll(0, 0, true);
         },
         true,
         {"NotifyPointerAxis " + session + " -3 -12.5 4",
          "NotifyPointerAxis " + session + " 0 0 5"}},
        {"\"H\" with shift",
         [&] {
             // Key codes pass through unchanged, KEY_LEFTSHIFT as 42 and KEY_H as 35. Shift is
             // left down on purpose for the last row.
             return poster->postKey(KEY_LEFTSHIFT, true) && poster->postKey(KEY_H, true) &&
                    poster->postKey(KEY_H, false);
         },
         true,
         {"NotifyKeyboardKeycode " + session + " 42 1",
          "NotifyKeyboardKeycode " + session + " 35 1",
          "NotifyKeyboardKeycode " + session + " 35 0"}},
        {"a key beyond evdev's codes", [&] { return poster->postKey(0xFFF0, true); }, false, {}},
        // The main display through a recording of its monitor, made once;
        // held buttons and keys go up through the session they went down
        // through.
        {"onto the main display",
         [&] {
             // Two moves, six calls: the first opens the sessions, records the monitor and starts
             // it before its motion, while the second adds just a motion. The stream's name is not
             // known beforehand, so the motions are matched by method name alone.
             return poster->movePointer({10.5, 20}) && poster->movePointer({11, 21});
         },
         true,
         {"RemoteDesktop.CreateSession", "ScreenCast.CreateSession",
          "RecordMonitor Meta-0 cursor-mode=2", "Start", motion, motion}},
        {"let go on the main display",
         [&] {
             // The expected calls name the first display's session although the pointer now stands
             // on the main display.
             return poster->postButton(PointerButton::right, false) &&
                    poster->postKey(KEY_LEFTSHIFT, false);
         },
         true,
         {"NotifyPointerButton " + session + " 273 0",
          "NotifyKeyboardKeycode " + session + " 42 0"}},
    };
    for (const Case& c : cases) {
        // The fake's list only grows during the table, so the calls past this count are the ones
        // this row caused.
        const std::size_t before = mutter.calls().size();
        EXPECT_EQ(c.post(), c.answer) << c.what;
        const std::vector<std::string> all = mutter.calls();
        std::vector<std::string> calls(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
        // The exact count makes a surplus call fail as well as a lacking one, and it keeps the
        // index into c.calls below within range. It ends the test because later rows need the
        // state this one leaves.
        ASSERT_EQ(calls.size(), c.calls.size())
            << c.what << ": " << ::testing::PrintToString(calls);
        for (std::size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].rfind(c.calls[i], 0), 0u) << c.what << ": " << calls[i];
    }
    // The last accepted move counts; the refused point (-5, 10) left no trace here.
    EXPECT_EQ(poster->pointerLocation(), (GlobalPoint{11, 21}));
    const std::vector<std::string> all = mutter.calls();
    EXPECT_EQ(all.back(), "NotifyKeyboardKeycode " + session + " 42 0");
    EXPECT_EQ(countOf(all, "NotifyPointerMotionAbsolute " + address->stream), 1u);
    // One move onto the new display and two onto the main one make three. Together with the count
    // above, this shows that the main display's motions went to a different stream.
    EXPECT_EQ(countOf(all, "NotifyPointerMotionAbsolute /org/gnome/Mutter/ScreenCast/Stream/"), 3u);
    EXPECT_TRUE(poster->modifierState().held.isEmpty());
    // The pointer source listens to the same recording of the main display.
    EXPECT_TRUE(bridge.stream(Bridge::mainDisplayID));
    // Asking for the recording again must reuse the one the move started, which the count of
    // RecordMonitor calls below confirms.
    EXPECT_TRUE(bridge.ensureMainStream());
    EXPECT_EQ(countOf(mutter.calls(), "RecordMonitor "), 1u) << "made once";

    // Each move is marked for the pointer source before Mutter hears of it;
    // one that was not made is taken back.
    auto marks = std::make_shared<InjectedPointerMotionMarks>([] { return std::uint64_t{1}; });
    // A second poster on the same bridge, this one with marks. The table's poster was made without
    // any, so just the moves made through this one can show up in pending().
    MutterRemoteDesktopInputEventPoster marking(bridge, marks);
    EXPECT_TRUE(marking.movePointer({1920 + 20.5, 30}));
    EXPECT_FALSE(marking.movePointer({-5, 10}));
    EXPECT_EQ(marks->pending(), 1u) << "a point of no display is no move";

    // A trackpad nudge starts where Mutter's streams show the pointer (the
    // person may have moved it since the last move), not where the host put
    // it last.
    GlobalPoint shown{1920 + 100, 200};
    // The callback reads shown by reference and takes the place of the poster's own memory of the
    // pointer, which has seen no move yet.
    auto reading = std::make_shared<MutterRemoteDesktopInputEventPoster>(
        bridge, nullptr, [&]() -> std::optional<GlobalPoint> { return shown; });
    auto injector = InputInjector::create(reading, std::make_shared<ManualTaskRunner>());
    DisplayLayout layout;
    DisplayNode receiverNode;
    receiverNode.id = DeviceID::random();
    // The origin and size repeat the bridge's area for this display, so positions in the layout
    // and on Mutter's desktop agree.
    receiverNode.origin = {1920, 0};
    receiverNode.size = {1366, 1024};
    layout.displays = {receiverNode};
    const std::size_t beforeNudge = mutter.calls().size();
    injector->inject(RemoteInputEvent{RemoteInputEvent::RelativePointerMove{5, -5}},
                     receiverNode.id, layout, {});
    const std::vector<std::string> nudged = mutter.calls();
    // Without a new call, back() below would still be one from before the nudge and say nothing
    // about it.
    ASSERT_GT(nudged.size(), beforeNudge);
    // The pointer is shown at (2020, 200). The nudge (5, -5) takes it to (2025, 195), which less
    // the origin 1920 is (105, 195) on the stream.
    EXPECT_EQ(nudged.back().rfind(onDisplay + "105 195", 0), 0u) << nudged.back();

    // A stream nobody consumes: Mutter would take the move and drop it.
    streams.made.front()->end();
    EXPECT_FALSE(marking.movePointer({1920 + 40, 30}));
    EXPECT_EQ(marks->pending(), 1u) << "the refused move was taken back";
    // The mark left over is that of the move to 1940.5, and it is found under the whole pixel
    // 1940. The refused move to 1960 left none.
    EXPECT_TRUE(marks->consume(1920 + 20, 30));
    const std::size_t before = mutter.calls().size();
    EXPECT_FALSE(poster->movePointer({1920 + 10, 10}));
    EXPECT_EQ(mutter.calls().size(), before) << "nothing is sent to an unconsumed stream";
    // Still the table's last position, though the marking poster has moved the pointer since: this
    // poster reports its own last accepted move.
    EXPECT_EQ(poster->pointerLocation(), (GlobalPoint{11, 21})) << "the pointer did not move";

    // Usability is read from the bus's word that Mutter's names changed
    // owner, which comes a moment after Mutter has gone; events fail at once.
    mutter.kill();
    // The point lies on the main display, whose stream was not ended, so this refusal comes from
    // Mutter being gone and not from a missing consumer.
    EXPECT_FALSE(poster->movePointer({10, 10}));
    EXPECT_FALSE(poster->postKey(KEY_A, true));
    // The loop ends as soon as the poster notices. The limit of 20 seconds keeps a poster that
    // never does from hanging the test, and the check after the loop then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (poster->isUsable() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(poster->isUsable());
}

TEST(MutterRemoteDesktopInputRoad, AReceiversInputReachesTheWindowOnItsDisplay) {
#ifndef QUORVEL_DISPLAY_FIXTURE_EXECUTABLE
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the display fixture was not built (no Qt 6 Gui)");
#else
    // Declared first and so destroyed last: the window, the injector and the bridge all go before
    // the session they talk to.
    test::PrivateMutterSession mutter;
    if (mutter.busAddress().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private Mutter session did not start");
    EndableStreams streams;
    // The consumer connects to the PipeWire socket in the private session's runtime directory, not
    // to that of the user's own session.
    streams.inner =
        MutterPipeWireDisplayStream::factory((mutter.runtimeDirectory() / "pipewire-0").string());
    Bridge::Options options;
    options.busAddress = mutter.busAddress();
    options.streamFactory = streams.factory();
    Bridge bridge(options);
    ASSERT_EQ(bridge.checkRuntime(), 0);
    const auto made = bridge.createDisplay(
        makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024}));
    ASSERT_EQ(made.failureStage, virtual_display_creation_stage::none) << mutter.log();
    const auto connector = bridge.connector(made.displayID);
    ASSERT_TRUE(connector);
    test::DisplayFixtureWindow window(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE,
                                      (mutter.runtimeDirectory() / "wayland-0").string(),
                                      mutter.bus().directory(), *connector, 7);
    ASSERT_TRUE(window.started()) << window.errors();

    auto poster = std::make_shared<MutterRemoteDesktopInputEventPoster>(bridge);
    ASSERT_TRUE(poster->isUsable());
    // Nothing advances this runner, so what the injector puts off, such as releasing a held key
    // when its lease falls due, does not happen while the test waits in real time for the window.
    auto runner = std::make_shared<ManualTaskRunner>();
    auto injector = InputInjector::create(poster, runner);

    const DeviceID receiver{*Uuid::parse("0A000000-0000-4000-8000-000000000000")};
    const DeviceID main{*Uuid::parse("00000000-0000-4000-8000-0000000000AA")};
    DisplayLayout layout;
    GlobalDisplayFrames frames;
    // Both displays enter the layout as the bridge reports them, but only the receiver's gets a
    // global frame, since the events below are all meant for it.
    for (const auto& area : bridge.inputAreas()) {
        DisplayNode node;
        node.id = area.displayID == made.displayID ? receiver : main;
        node.origin = {static_cast<std::int32_t>(area.x), static_cast<std::int32_t>(area.y)};
        node.size = {static_cast<std::int32_t>(area.width), static_cast<std::int32_t>(area.height)};
        layout.displays.push_back(node);
        if (area.displayID == made.displayID)
            frames[receiver] = {area.x, area.y, area.width, area.height};
    }
    // Later lines read frames[receiver] with the subscript operator, which would quietly insert an
    // empty frame if the display were missing.
    ASSERT_EQ(frames.count(receiver), 1u);
    EXPECT_EQ(std::pair(frames[receiver].width, frames[receiver].height),
              std::pair(1366.0, 1024.0));

    using E = RemoteInputEvent;
    // Positions are fractions of the receiver's display: (0, 0) is its first pixel and (1, 1) its
    // last, logged as 1365, 1023.
    const auto move = [&](double x, double y) { return E{E::PointerMove{receiver, x, y}}; };
    const auto key = [](std::uint16_t usage, bool isDown, ModifierKeys modifiers = {}) {
        return E{E::Key{usage, isDown, modifiers}};
    };
    const auto button = [](InputPhase phase) {
        return E{E::Button{PointerButton::left, phase, 1}};
    };
    const auto lines = [](double dx, double dy) {
        return E{E::Scroll{dx, dy, false, RemoteScrollPhase::changed}};
    };
    const auto touchpad = [](double dy, RemoteScrollPhase phase) {
        return E{E::Scroll{0, dy, true, phase}};
    };
    constexpr std::uint16_t kH = 0x0B, kI = 0x0C;
    struct Case {
        const char* what;
        std::vector<E> events;
        // The lines the window logs, in order; others may come between.
        // Alternatives are split by "|".
        std::vector<std::string> logged;
        // Mutter held a lone motion back until some other event came while
        // the window settled: the same motion again is such an event.
        bool repeat = false;
    };
    // The rows share one pointer and one window. The second row parks the pointer at the far
    // corner, and the rows up to the last expect it at x=1365 y=1023.
    const Case cases[] = {
        {"into the window", {move(0.5, 0.5)}, {"enter "}},
        // Qt tells a pointer that came back while the window settled on its
        // fullscreen size as an entry.
        {"the receiver's (1, 1) on the far corner",
         {move(1, 1)},
         {"motion x=1365 y=1023 state=0|enter x=1365 y=1023"},
         true},
        {"a click where the pointer is (which also gives the window the keys)",
         {button(InputPhase::began), button(InputPhase::ended)},
         {"button-press button=1 x=1365 y=1023 state=0",
          "button-release button=1 x=1365 y=1023 state=256"}},
        {"\"Hi\" with shift",
         {key(kH, true, ModifierKeys::shift), key(kH, false, ModifierKeys::shift), key(kI, true),
          key(kI, false)},
         {"key-press keycode=43 state=1 text=H", "key-release keycode=43",
          "key-press keycode=31 state=0 text=i", "key-release keycode=31"}},
        {"a line up", {lines(0, 1)}, {"scroll x=1365 y=1023 angle_x=0 angle_y=120 "}},
        // Mutter sends a step of several lines as as many single steps.
        {"two lines down",
         {lines(0, -2)},
         {"scroll x=1365 y=1023 angle_x=0 angle_y=-120 ",
          "scroll x=1365 y=1023 angle_x=0 angle_y=-120 "}},
        {"a line right", {lines(-1, 0)}, {"scroll x=1365 y=1023 angle_x=-120 angle_y=0 "}},
        {"a touchpad's scroll up, and the fingers lift",
         {touchpad(30, RemoteScrollPhase::began), touchpad(10, RemoteScrollPhase::ended)},
         // Qt 6.4 shows no end of a finger's scroll under Mutter 43.
         {"scroll x=1365 y=1023 angle_x=0 angle_y=360 state=0 pixel_x=0 pixel_y=30 phase=2",
          "scroll x=1365 y=1023 angle_x=0 angle_y=120 state=0 pixel_x=0 pixel_y=10 phase=2"}},
        {"its first pixel", {move(0, 0)}, {"motion x=0 y=0 "}},
    };
    for (const Case& c : cases) {
        // Taken before the row's events go out, so a line left by an earlier row cannot satisfy
        // this one.
        std::size_t from = window.lines().size();
        // The row is recognised by the start of its label, so renaming it would skip the warm-up
        // without any error.
        if (std::string(c.what).rfind("\"Hi\"", 0) == 0) {
            // The window's first keys after it took the keyboard went
            // missing here: a shift tap, repeated until one arrives, comes
            // before the keys that count.
            bool awake = false;
            for (int tap = 0; tap < 5 && !awake; ++tap) {
                injector->inject(key(0xE1, true), receiver, layout, frames);
                injector->inject(key(0xE1, false), receiver, layout, frames);
                // Usage 0xE1 is left shift, evdev 42, logged as 50. The search starts at the same
                // line for each tap, so a release that arrives late from an earlier one counts
                // too.
                awake = window.waitForLine("key-release keycode=50", from, 3s).has_value();
            }
            EXPECT_TRUE(awake) << "no key reached the window";
            // Steps past the lines the taps left, so the row is judged on its own keys.
            from = window.lines().size();
        }
        for (const E& event : c.events) {
            EXPECT_NO_THROW(injector->inject(event, receiver, layout, frames)) << c.what;
        }
        for (const std::string& expected : c.logged) {
            std::optional<std::size_t> found;
            // Tries the alternatives in turn. For "a|b", end is 1 and then 3, giving "a" and "b";
            // start then becomes 4, past the size of 3, and the loop stops. Without a "|", find
            // returns npos and min cuts it to the whole text.
            for (std::size_t start = 0, end = 0; !found && start <= expected.size();
                 start = end + 1) {
                end = std::min(expected.find('|', start), expected.size());
                found = window.waitForLine(expected.substr(start, end - start), from, 2s);
            }
            // Sends the row's events again before each further search, up to ten times. That suits
            // a motion to the same spot; a repeated click or key would add input the test did not
            // mean.
            for (int again = 0; c.repeat && !found && again < 10; ++again) {
                for (const E& event : c.events) injector->inject(event, receiver, layout, frames);
                for (std::size_t start = 0, end = 0; !found && start <= expected.size();
                     start = end + 1) {
                    end = std::min(expected.find('|', start), expected.size());
                    found = window.waitForLine(expected.substr(start, end - start), from, 2s);
                }
            }
            // Other rows just wait longer, ten times 2 seconds in all, and send nothing twice. The
            // text is searched whole here, so alternatives with "|" belong in rows that repeat.
            for (int again = 0; !c.repeat && !found && again < 9; ++again)
                found = window.waitForLine(expected, from, 2s);
            EXPECT_TRUE(found) << c.what << ": no line \"" << expected << "\" after line " << from
                               << " of:\n"
                               << ::testing::PrintToString(window.lines());
            if (!found) break;
            // Continuing behind the line just found enforces the order, and makes the two equal
            // lines of the two-line scroll match two separate entries.
            from = *found + 1;
        }
    }
    EXPECT_TRUE(injector->heldKeys(receiver).empty());
    EXPECT_TRUE(injector->heldButtons(receiver).empty());
    // Once nobody consumes the display's stream, Mutter would drop the move.
    ASSERT_EQ(streams.made.size(), 1u);
    // The one stream made is the receiver's, as the pointer was never sent to the main display and
    // so no recording of it was needed.
    streams.made.front()->end();
    EXPECT_FALSE(poster->movePointer({frames[receiver].x + 10, frames[receiver].y + 10}));
    try {
        // The same refusal seen from both levels: the poster answers false, and the injector turns
        // that into an exception.
        injector->inject(move(0.5, 0.5), receiver, layout, frames);
        ADD_FAILURE() << "a move to an unconsumed stream was taken";
    } catch (const InputInjectionError& error) {
        EXPECT_EQ(error.errorCase(), InputInjectionErrorCase::eventCreationFailed);
    }
#endif
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
