// A receiver's input on its own display under X11, where the display is a
// free output of a private Xorg with the dummy driver: the X11 bridge makes
// it right of the 1024 x 768 main monitor, the input fixture's window lies on
// it, and the injector posts through XTest. What reaches the window is read
// from the fixture's log; where the pointer is, from xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "hostkit/input/input_injector.hpp"
#include "hostkit/input/xcb_xtest_input_event_poster.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_xorg_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using E = RemoteInputEvent;
using namespace std::chrono_literals;

TEST(X11FreeOutputInput, AReceiversTouchClicksTheWindowOnItsOwnDisplay) {
    test::PrivateXorgServer server;
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(server.why());
    X11VirtualDisplayBridge bridge(X11VirtualDisplayBridge::Options{server.display(), true, {}});
    VirtualDisplayRequest request{"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024};
    const auto made = bridge.createDisplay(makeVirtualDisplayDescriptor(request));
    ASSERT_NE(made.displayID, 0u) << made.failureStage;
    ASSERT_EQ(bridge.form(made.displayID), X11VirtualDisplayBridge::Form::freeOutput);

    // The fixture's window covers the receiver's display (no window manager
    // runs, so it stands where it asks to).
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("quorvel-free-output-" + std::to_string(::getpid()) + server.display().substr(1));
    std::filesystem::create_directories(folder);
    const std::filesystem::path log = folder / "fixture.log";
    test::ChildProcess::Options options;
    options.arguments = {QUORVEL_INPUT_FIXTURE_EXECUTABLE, "--geometry", "1366x1024+1024+0"};
    options.set = {"DISPLAY=" + server.display()};
    options.output = log;
    options.errors = folder / "fixture.err";
    test::ChildProcess fixture(options);
    ASSERT_TRUE(test::waitForLines(log, "ready ", 60s)) << test::readText(folder / "fixture.err");

    const DeviceID receiver = DeviceID::random();
    const DeviceID host = DeviceID::random();
    DisplayNode main, display;
    main.id = host;
    main.size = {1024, 768};
    display.id = receiver;
    display.origin = {1024, 0};
    display.size = {1366, 1024};
    const DisplayLayout layout{{main, display}};
    // The main display's frame is among them, as the host passes it.
    const GlobalDisplayFrames frames{{receiver, {1024, 0, 1366, 1024}}, {host, {0, 0, 1024, 768}}};
    auto poster = std::make_shared<XcbXTestInputEventPoster>(server.display(), nullptr);
    auto injector = InputInjector::create(poster, std::make_shared<ManualTaskRunner>());
    auto inject = [&](const E& event) { injector->inject(event, receiver, layout, frames); };

    // The finger lands in the middle and lifts at three quarters.
    inject(E{E::Touch{receiver, 1, InputPhase::began, 0.5, 0.5}});
    inject(E{E::Touch{receiver, 1, InputPhase::ended, 0.75, 0.75}});
    ASSERT_TRUE(test::waitForLines(log, "button-release ", 30s)) << test::readText(log);
    const auto presses = test::linesContaining(test::readText(log), "button-press ");
    const auto releases = test::linesContaining(test::readText(log), "button-release ");
    ASSERT_EQ(presses.size(), 1u);
    // Window coordinates: the display's own.
    EXPECT_NE(presses[0].find("button=1 x=683 y=512 "), std::string::npos) << presses[0];
    EXPECT_NE(releases[0].find("button=1 x=1024 y=767 "), std::string::npos) << releases[0];
    EXPECT_NE(server.read({"xdotool", "getmouselocation"}).find("x:2048 y:767 "),
              std::string::npos);

    // A trackpad nudge starts where the pointer is: from the main monitor's
    // middle (where someone else put it), it stays on the main monitor.
    ASSERT_TRUE(server.run({"xdotool", "mousemove", "500", "500"}));
    inject(E{E::RelativePointerMove{5, 5}});
    EXPECT_NE(server.read({"xdotool", "getmouselocation"}).find("x:505 y:505 "), std::string::npos)
        << server.read({"xdotool", "getmouselocation"});
    // Across the edge onto the receiver's display, which the pointer enters.
    ASSERT_TRUE(server.run({"xdotool", "mousemove", "1020", "300"}));
    inject(E{E::RelativePointerMove{40, 0}});
    EXPECT_NE(server.read({"xdotool", "getmouselocation"}).find("x:1060 y:300 "), std::string::npos)
        << server.read({"xdotool", "getmouselocation"});
    EXPECT_TRUE(injector->heldButtons(receiver).empty());
    fixture.kill();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
