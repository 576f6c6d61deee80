// KWin's window management under a private headless KWin with two outputs:
// the display fixture window is found with its process, application, frame
// and the focus; it leaves fullscreen when asked, moves onto the other
// output and back (each answer waited for within its bound), a resize and a
// move to no output are refused, a closed window is gone from every list,
// and a KWin that is gone leaves the directory unreachable.
#include "hostkit/windows/kwin_window_directory.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/wayland/kwin_output_devices.hpp"
#include "hostkit/wayland/wayland_connection.hpp"
#include "tests/support/display_fixture_window.hpp"
#include "tests/support/private_kwin_session.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

constexpr std::int32_t kWidth = test::PrivateKwinSession::mainWidth;
constexpr std::int32_t kHeight = test::PrivateKwinSession::mainHeight;

struct Output {
    std::string name;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// Asks KWin over a connection of its own, with 5 s for connecting and 5 s for the refresh. A
// failure of either gives an empty list, which the caller's check for two outputs catches.
std::vector<Output> outputsOf(const std::string& waylandDisplay) {
    auto connection = WaylandConnection::open(waylandDisplay, 5s);
    if (!connection) return {};
    KwinOutputDevices devices(*connection);
    if (!devices.refresh(5s)) return {};
    std::vector<Output> outputs;
    for (const auto& device : devices.devices())
        outputs.push_back({device.name, device.x, device.y, device.width(), device.height()});
    return outputs;
}

// awaitChange() takes an absolute deadline on this clock, not a duration: uptime() + 250'000'000
// means 250 ms from now.
std::uint64_t uptime() {
    return SystemClock().uptimeNanoseconds();
}

TEST(KwinWindowDirectory, AWindowMovesOntoTheOtherOutputAndBack) {
#ifndef QUORVEL_DISPLAY_FIXTURE_EXECUTABLE
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the display fixture was not built (no Qt 6 Gui)");
#else
    test::PrivateKwinSession kwin(2);
    if (kwin.waylandDisplay().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private KWin session did not start");
    const std::vector<Output> outputs = outputsOf(kwin.waylandDisplay());
    ASSERT_EQ(outputs.size(), 2u);
    // The directory maps points to output names through this. Right and bottom edges are excluded,
    // so outputs side by side do not both claim a point: one at x 0 and 1000 wide holds 0 to 999.
    // It reads outputs by reference, so that list has to outlive the directory.
    auto outputAt = [&](std::int32_t x, std::int32_t y) -> std::optional<std::string> {
        for (const Output& output : outputs)
            if (x >= output.x && x < output.x + output.width && y >= output.y &&
                y < output.y + output.height)
                return output.name;
        return std::nullopt;
    };
    auto directory = KwinWindowDirectory::open(kwin.waylandDisplay(), outputAt);
    ASSERT_TRUE(directory);
    EXPECT_TRUE(directory->isReachable());
    EXPECT_TRUE(directory->hasWindowManager());
    std::vector<std::int32_t> activated;
    // Guards activated, which the callback fills while the test goes on; the check near the end
    // takes it as well.
    std::mutex activatedLock;
    directory->observeActivations([&](std::int32_t pid) {
        std::lock_guard lock(activatedLock);
        activated.push_back(pid);
    });

    // The window opens on outputs[0]; the moves below count on that and go to outputs[1] first.
    test::DisplayFixtureWindow window(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE, kwin.waylandDisplay(),
                                      kwin.bus().directory(), outputs[0].name, 7);
    ASSERT_TRUE(window.started()) << window.errors();
    std::optional<std::uint32_t> found;
    // The window counts as found once its process matches and it also has a frame, as the two need
    // not arrive together. The id then names it to the end of the test.
    ASSERT_TRUE(test::PrivateSessionBus::waitFor(
        [&] {
            for (std::uint32_t id : directory->clientList())
                if (directory->processOf(id) == window.pid() && directory->frameOf(id)) found = id;
            return found.has_value();
        },
        30s))
        << "the window is listed with its process";
    const std::uint32_t id = *found;
    EXPECT_EQ(directory->kindOf(id), WindowDirectory::Kind::plain);
    const auto names = directory->classOf(id);
    ASSERT_TRUE(names);
    EXPECT_FALSE(names->className.empty());
    EXPECT_TRUE(directory->isClientWindow(id));
    EXPECT_TRUE(directory->isProcessAlive(window.pid()));
    EXPECT_EQ(directory->windowsTopFirst().front(), id) << "the newest window is on top";
    EXPECT_TRUE(
        test::PrivateSessionBus::waitFor([&] { return directory->activeWindow() == id; }, 30s));
    EXPECT_EQ(directory->outputOf(id), outputs[0].name);

    // The fixture stands fullscreen on its output; KWin moves a window of
    // any state, but the mover asks it out of fullscreen first.
    if (directory->statesOf(id).fullscreen) {
        // nullopt means no failure was reported, not that the state is already gone; that is
        // awaited next.
        EXPECT_EQ(directory->removeStates(id, {false, true}), std::nullopt);
        EXPECT_TRUE(test::PrivateSessionBus::waitFor(
            [&] {
                // Waits for a change or for 250 ms at most, so the state is read again even if no
                // change is told.
                directory->awaitChange(id, uptime() + 250'000'000);
                return !directory->statesOf(id).fullscreen;
            },
            30s));
    }
    // Refusals come back as named constants, where nullopt stands for a request without a failure.
    // The point -5000, -5000 lies on neither output.
    EXPECT_EQ(directory->resize(id, 400, 300), KwinWindowDirectory::resizeRefused);
    EXPECT_EQ(directory->move(id, -5000, -5000), KwinWindowDirectory::noOutputThere);

    // outputs[1] comes first because the window starts on outputs[0]: the other way round, the
    // first wait would be met without a move.
    for (const Output& target : {outputs[1], outputs[0]}) {
        // Ten points in from the corner, the target is clear of the edge that a neighbouring
        // output may share.
        EXPECT_EQ(directory->move(id, target.x + 10, target.y + 10), std::nullopt) << target.name;
        const bool arrived = test::PrivateSessionBus::waitFor(
            [&] {
                directory->awaitChange(id, uptime() + 250'000'000);
                return directory->outputOf(id) == target.name;
            },
            30s);
        EXPECT_TRUE(arrived) << "onto " << target.name;
        const auto frame = directory->frameOf(id);
        ASSERT_TRUE(frame);
        EXPECT_GE(frame->x, target.x);
        EXPECT_LT(frame->x, target.x + target.width);
        directory->activate(id);
    }
    // A wait with nothing to wait for ends at its deadline.
    const std::uint64_t start = uptime();
    // The deadline is 100 ms past start, so an early return would fail the comparison below.
    directory->awaitChange(id, start + 100'000'000);
    EXPECT_GE(uptime(), start + 100'000'000);

    window.signal(SIGTERM);
    EXPECT_TRUE(test::PrivateSessionBus::waitFor(
        [&] {
            const auto list = directory->clientList();
            return std::find(list.begin(), list.end(), id) == list.end();
        },
        30s))
        << "a window that closed is gone";
    // A stale id yields no frame rather than the last one known.
    EXPECT_FALSE(directory->frameOf(id));
    {
        std::lock_guard lock(activatedLock);
        EXPECT_NE(std::find(activated.begin(), activated.end(), window.pid()), activated.end())
            << "its activation was told";
    }
    // Comes last, since the checks above need a running KWin. Once the loss is noticed,
    // awaitChange() has to return false without using up its 5 s.
    kwin.killKwin();
    EXPECT_TRUE(test::PrivateSessionBus::waitFor([&] { return !directory->isReachable(); }, 30s));
    EXPECT_FALSE(directory->awaitChange(id, uptime() + 5'000'000'000ull))
        << "a lost KWin ends a wait at once";
#endif
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
