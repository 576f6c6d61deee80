// sway's windows through its IPC, on a private headless sway with a
// receiver's output made by the sway display bridge: the display fixture's
// window is found by its process, let out of full screen, moved onto the
// receiver's output and back, and its activation heard.
#include "hostkit/windows/sway_window_directory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime/clock.hpp"
#include "hostkit/display/sway_virtual_display_bridge.hpp"
#include "tests/support/display_fixture_window.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_sway_session.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

TEST(SwayWindowDirectory, MovesAnotherClientsWindowOntoTheReceiversOutputAndBack) {
#ifndef QUORVEL_DISPLAY_FIXTURE_EXECUTABLE
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the display fixture was not built (no Qt 6 Gui)");
#else
    test::PrivateSwaySession sway;
    if (sway.swaySocket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("sway did not start");
    SwayVirtualDisplayBridge bridge(sway.swaySocket(), sway.directory() / "quorvel");
    ASSERT_EQ(bridge.checkRuntime(), 0);
    const auto made = bridge.createDisplay(
        makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024}));
    ASSERT_EQ(made.failureStage, virtual_display_creation_stage::none);
    // Asked after creation reported stage none, as it needs the displayID; value() throws if the
    // bridge has no name for it.
    const std::string receiverOutput = bridge.outputName(made.displayID).value();
    const std::string mainOutput = bridge.mainOutputName();
    ASSERT_FALSE(mainOutput.empty());
    test::DisplayFixtureWindow window(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE, sway, mainOutput, 7);
    ASSERT_TRUE(window.started()) << window.errors();

    SystemClock clock;
    // The directory asks for the main output's name through this callback and is handed the clock
    // by pointer, so bridge and clock are declared before it and outlive it.
    SwayWindowDirectory directory(
        sway.swaySocket(), [&] { return bridge.mainOutputName(); }, &clock);
    ASSERT_TRUE(directory.isReachable());
    EXPECT_TRUE(directory.hasWindowManager());
    std::optional<std::uint32_t> id;
    // The list is read once, without a wait, so the window must already be listed when started()
    // has returned true. If the process had several windows, the last one would win.
    for (std::uint32_t candidate : directory.clientList()) {
        if (directory.processOf(candidate) == window.pid()) id = candidate;
    }
    ASSERT_TRUE(id) << "no window of the fixture's process";
    EXPECT_TRUE(directory.isClientWindow(*id));
    EXPECT_EQ(directory.kindOf(*id), WindowDirectory::Kind::plain);
    EXPECT_TRUE(directory.classOf(*id).has_value());

    // Where the outputs lie, as the host places displays: points from the
    // main output's top-left corner.
    std::optional<SwayVirtualDisplayBridge::LaidOutOutput> receiver, main;
    for (const auto& output : bridge.layout()) {
        if (output.name == receiverOutput) receiver = output;
        if (output.name == mainOutput) main = output;
    }
    ASSERT_TRUE(receiver && main);
    // With the main output's left edge at x 0, the later move to 100, 100 aims at it.
    EXPECT_EQ(main->x, 0);
    // Judges the window by its centre: a frame at x 100 and 600 wide counts as being at 400. The
    // output's right and bottom edges are excluded. It looks before it waits, so a window already
    // in place returns true at once.
    auto centreOn = [&](const SwayVirtualDisplayBridge::LaidOutOutput& output) {
        // One deadline for all rounds: changes that do not bring the window there cannot stretch
        // the 10 s.
        const auto deadline = clock.uptimeNanoseconds() + 10'000'000'000ull;
        for (;;) {
            if (const auto frame = directory.frameOf(*id)) {
                const std::int64_t cx = frame->x + frame->width / 2;
                const std::int64_t cy = frame->y + frame->height / 2;
                if (cx >= output.x && cx < output.x + output.width && cy >= output.y &&
                    cy < output.y + output.height)
                    return true;
            }
            if (!directory.awaitChange(*id, deadline)) return false;
        }
    };
    ASSERT_TRUE(centreOn(*main));

    // The fixture shows full screen; a move lets it out first, as the
    // window transfer does.
    const WindowStates states = directory.statesOf(*id);
    EXPECT_TRUE(states.fullscreen);
    // Passes the states as just read. nullopt reports no failure, while the change itself is
    // awaited below.
    EXPECT_EQ(directory.removeStates(*id, states), std::nullopt);
    const auto unfullscreened = clock.uptimeNanoseconds() + 10'000'000'000ull;
    // The condition does all the work: the loop ends when full screen is gone or awaitChange()
    // returns false, and the check after it tells which.
    while (directory.statesOf(*id).fullscreen && directory.awaitChange(*id, unfullscreened)) {
    }
    EXPECT_FALSE(directory.statesOf(*id).fullscreen);

    EXPECT_EQ(directory.resize(*id, 600, 400), std::nullopt) << "a tiled window keeps its place";
    EXPECT_EQ(directory.move(*id, receiver->x + 100, receiver->y + 100), std::nullopt);
    EXPECT_TRUE(centreOn(*receiver)) << "moved onto the receiver's output";
    EXPECT_EQ(directory.move(*id, 100, 100), std::nullopt);
    EXPECT_TRUE(centreOn(*main)) << "back on the main output";
    // The refusal comes back from the call itself, so no wait is needed to see it.
    EXPECT_EQ(directory.move(*id, -50000, 10), SwayWindowDirectory::commandRefused)
        << "a point on no output";

    // Atomic because the callback may write it while the test polls it; 0 is not the fixture's
    // process, so it cannot pass for an answer.
    std::atomic<std::int32_t> heard{0};
    directory.observeActivations([&](std::int32_t process) { heard = process; });
    directory.activate(*id);
    const auto heardBy = std::chrono::steady_clock::now() + 10s;
    while (heard != window.pid() && std::chrono::steady_clock::now() < heardBy)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(heard, window.pid());
    EXPECT_EQ(directory.activeWindow(), id);
#endif
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
