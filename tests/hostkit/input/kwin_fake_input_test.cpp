// KWin's fake input under a private headless KWin: the display fixture
// window fullscreen on the main display logs what arrives of a receiver's
// input (a touch, a trackpad's relative motion from wherever the pointer
// stands, a click, "Hi" with shift, wheel and touchpad scrolls), and the
// poster is no longer usable once KWin is gone, without asking it.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/kwin_virtual_display_bridge.hpp"
#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/input/injected_pointer_motion_marks.hpp"
#include "hostkit/input/input_injector.hpp"
#include "hostkit/input/kwin_fake_input_event_poster.hpp"
#include "hostkit/input/linux_input_event_poster_selection.hpp"
#include "tests/support/display_fixture_window.hpp"
#include "tests/support/private_kwin_session.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Bridge = KwinVirtualDisplayBridge;

// Everything runs in one body because each step builds on the last: a session, a bridge on its
// displays, a window on the main one, then a poster and an injector driven by a table of events.
// The locals are destroyed in reverse order, so the session object outlives the bridge, window and
// poster that use it, also when an ASSERT returns early.
TEST(KwinFakeInputRoad, AReceiversInputReachesTheWindowOnTheDisplay) {
#ifndef QUORVEL_DISPLAY_FIXTURE_EXECUTABLE
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the display fixture was not built (no Qt 6 Gui)");
#else
    test::PrivateKwinSession kwin;
    if (kwin.waylandDisplay().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private KWin session did not start");
    Bridge::Options options;
    options.waylandDisplay = kwin.waylandDisplay();
    // The streams connect to the session's own PipeWire socket under its runtime directory, not to
    // a daemon of the host.
    options.streamFactory =
        MutterPipeWireDisplayStream::factory((kwin.runtimeDirectory() / "pipewire-0").string());
    Bridge bridge(options);
    ASSERT_EQ(bridge.checkRuntime(), 0) << kwin.log();
    const std::string output = bridge.mainOutputName();
    ASSERT_FALSE(output.empty());
    test::DisplayFixtureWindow window(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE, kwin.waylandDisplay(),
                                      kwin.bus().directory(), output, 7);
    ASSERT_TRUE(window.started()) << window.errors();

    // The choice under KWin's displays, and the forced one.
    InputBackendEnvironment environment;
    environment.waylandDisplay = kwin.waylandDisplay();
    // Stands in for both probes that take a display name. With every probe answering no, a kwin
    // choice can come only from the last flag here or from the override below.
    const auto never = [](const std::optional<std::string>&) { return false; };
    EXPECT_EQ(chooseInputEventPoster(
                  environment, never, [] { return false; }, never, false, true),
              InputEventPosterKind::kwin);
    environment.backendOverride = "kwin";
    EXPECT_EQ(chooseInputEventPoster(environment, never, [] { return false; }),
              InputEventPosterKind::kwin);
    // Making the poster still returns an object, which the test dereferences; the missing layout
    // shows only as isUsable() being false.
    EXPECT_FALSE(
        makeInputEventPoster(InputEventPosterKind::kwin, environment, nullptr, {})->isUsable())
        << "without KWin's layout nothing can be placed";

    auto marks = std::make_shared<InjectedPointerMotionMarks>();
    // The callback reads the bridge's layout afresh on each call and holds the bridge by
    // reference, so the bridge has to outlive the poster.
    auto poster = KwinFakeInputEventPoster::open(
        kwin.waylandDisplay(),
        [&bridge]() -> std::optional<GlobalPoint> {
            const auto layout = bridge.layout();
            return GlobalPoint{static_cast<double>(layout.originX),
                               static_cast<double>(layout.originY)};
        },
        marks);
    ASSERT_TRUE(poster);
    ASSERT_TRUE(poster->isUsable());
    auto runner = std::make_shared<ManualTaskRunner>();
    auto injector = InputInjector::create(poster, runner);

    // The same ID names the display in the events, in the layout node and in the frames, which is
    // how the injector can match an event to its rectangle.
    const DeviceID display{*Uuid::parse("0A000000-0000-4000-8000-000000000000")};
    DisplayLayout layout;
    DisplayNode node;
    node.id = display;
    node.origin = {0, 0};
    node.size = {test::PrivateKwinSession::mainWidth, test::PrivateKwinSession::mainHeight};
    layout.displays.push_back(node);
    GlobalDisplayFrames frames;
    frames[display] = {0, 0, static_cast<double>(test::PrivateKwinSession::mainWidth),
                       static_cast<double>(test::PrivateKwinSession::mainHeight)};

    using E = RemoteInputEvent;
    // Positions are fractions of the display, scaled by its size less one pixel: 1 gives x = 1279
    // and y = 799, and 0.5 gives 639.5 and 399.5.
    const auto move = [&](double x, double y) { return E{E::PointerMove{display, x, y}}; };
    const auto nudge = [](double dx, double dy) { return E{E::RelativePointerMove{dx, dy}}; };
    const auto touch = [&](InputPhase phase, double x, double y) {
        return E{E::Touch{display, 3, phase, x, y}};
    };
    // Modifiers travel with the key event itself; no case sends a separate shift key.
    const auto key = [](std::uint16_t usage, bool isDown, ModifierKeys modifiers = {}) {
        return E{E::Key{usage, isDown, modifiers}};
    };
    const auto button = [](InputPhase phase) {
        return E{E::Button{PointerButton::left, phase, 1}};
    };
    const auto lines = [](double dx, double dy) {
        return E{E::Scroll{dx, dy, false, RemoteScrollPhase::changed}};
    };
    // Here the distance is finer than a line: 10 units make one notch of 120, so -30 arrives as
    // -360, while lines(0, 1) arrives as 120.
    const auto touchpad = [](double dy, RemoteScrollPhase phase) {
        return E{E::Scroll{0, dy, true, phase}};
    };
    // These are USB HID usages for H and I. The window logs XKB keycodes, which are the evdev
    // codes plus 8: KEY_H is 35 and gives 43, KEY_I is 23 and gives 31.
    constexpr std::uint16_t kH = 0x0B, kI = 0x0C;
    struct Case {
        const char* what;
        std::vector<E> events;
        // The lines the window logs, in order; others may come between.
        std::vector<std::string> logged;
    };
    // The order matters, since the pointer and focus carry over. The nudge starts from the far
    // corner (1279 - 9 = 1270, 799 - 19 = 780), the click comes before the keys so that the window
    // has focus, and the scrolls land at (640, 200), where the touch ended. In the "Hi" case,
    // state=0 on the i shows that shift did not stick.
    const Case cases[] = {
        {"into the window", {move(0.5, 0.5)}, {"enter "}},
        {"the far corner", {move(1, 1)}, {"motion x=1279 y=799 "}},
        {"a trackpad's motion, from where the pointer stands",
         {nudge(-9, -19)},
         {"motion x=1270 y=780 "}},
        {"a click where the pointer is (which also gives the window the keys)",
         {button(InputPhase::began), button(InputPhase::ended)},
         {"button-press button=1 x=1270 y=780", "button-release button=1 x=1270 y=780"}},
        {"a touch that drags",
         {touch(InputPhase::began, 0.25, 0.25), touch(InputPhase::changed, 0.5, 0.25),
          touch(InputPhase::ended, 0.5, 0.25)},
         // KWin puts the pointer on the nearest pixel: (319.75, 199.75) on (320, 200).
         {"button-press button=1 x=320 y=200", "motion x=640 y=200 ",
          "button-release button=1 x=640 y=200"}},
        {"\"Hi\" with shift",
         {key(kH, true, ModifierKeys::shift), key(kH, false, ModifierKeys::shift), key(kI, true),
          key(kI, false)},
         {"key-press keycode=43 state=1 text=H", "key-release keycode=43",
          "key-press keycode=31 state=0 text=i", "key-release keycode=31"}},
        {"a line up", {lines(0, 1)}, {"scroll x=640 y=200 angle_x=0 angle_y=120 "}},
        {"a line right", {lines(-1, 0)}, {"scroll x=640 y=200 angle_x=-120 angle_y=0 "}},
        {"a touchpad's scroll down",
         {touchpad(-30, RemoteScrollPhase::began)},
         // Three notches' worth, in one smooth motion.
         {"scroll x=640 y=200 angle_x=0 angle_y=-360 "}},
    };
    for (const Case& c : cases) {
        // Taken before injecting, so that a line logged at once is still found and lines of
        // earlier cases cannot match.
        std::size_t from = window.lines().size();
        for (const E& event : c.events) {
            EXPECT_NO_THROW(injector->inject(event, display, layout, frames)) << c.what;
        }
        for (const std::string& expected : c.logged) {
            const auto found = window.waitForLine(expected, from, 20s);
            EXPECT_TRUE(found) << c.what << ": no line \"" << expected << "\" after line " << from
                               << " of:\n"
                               << ::testing::PrintToString(window.lines());
            // The later lines of this case would each wait out their 20 seconds as well; the next
            // case still runs.
            if (!found) break;
            // Searching on from after the match enforces the order while letting other lines come
            // between.
            from = *found + 1;
        }
    }
    // Each press and touch above was ended, so neither the injector nor the poster may still hold
    // anything down.
    EXPECT_TRUE(injector->heldKeys(display).empty());
    EXPECT_TRUE(injector->heldButtons(display).empty());
    EXPECT_TRUE(poster->modifierState().held.isEmpty());
    // The pointer source sees positions only: the poster marks each one, in
    // KWin's layout, before it moves there.
    injector->inject(move(0.5, 0.5), display, layout, frames);
    // The mark is the unrounded point, 0.5 of 1279 and of 799, not the whole pixel the window
    // would log.
    EXPECT_TRUE(marks->consume(639.5, 399.5)) << "the poster marked where it put the pointer";

    kwin.killKwin();
    EXPECT_TRUE(test::PrivateSessionBus::waitFor([&] { return !poster->isUsable(); }, 30s))
        << "a KWin that is gone leaves the poster unusable";
    // Posting after the loss reports failure through its return value.
    EXPECT_FALSE(poster->postKey(KEY_A, true));
#endif
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
