// A window moved onto a receiver's display and back under openbox, where the
// display is a free output of a private Xorg with the dummy driver: the
// window manager sees it as a monitor of its own, right of the 1024 x 768
// main monitor. Where the window lies is read by xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/runtime/clock.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "hostkit/windows/x11_window_directory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_xorg_server.hpp"
#include "tests/support/window_manager_wait.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// The window's top left as xdotool reads it.
std::pair<int, int> placeOf(const test::PrivateXorgServer& server, std::uint32_t window) {
    const std::string text =
        server.read({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
    auto value = [&](const std::string& key) {
        const auto at = text.find(key + "=");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 1);
    };
    return {value("X"), value("Y")};
}

TEST(X11FreeOutputWindows, AWindowMovesOntoTheReceiversOutputAndBack) {
    test::PrivateXorgServer server;
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(server.why());
    if (::access("/usr/bin/openbox", X_OK) != 0)
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("openbox is not installed");
    X11VirtualDisplayBridge bridge(X11VirtualDisplayBridge::Options{server.display(), true, {}});
    VirtualDisplayRequest request{"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024};
    const auto made = bridge.createDisplay(makeVirtualDisplayDescriptor(request));
    ASSERT_NE(made.displayID, 0u) << made.failureStage;
    ASSERT_EQ(bridge.form(made.displayID), X11VirtualDisplayBridge::Form::freeOutput);

    test::ChildProcess::Options manager;
    manager.arguments = {"/usr/bin/openbox", "--sm-disable"};
    manager.set = {"DISPLAY=" + server.display()};
    manager.unset = {"WAYLAND_DISPLAY"};
    test::ChildProcess windowManager(manager);
    ASSERT_TRUE(test::waitForWindowManager(server.display(), windowManager));

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("quorvel-free-output-windows-" + std::to_string(::getpid()) + server.display().substr(1));
    std::filesystem::create_directories(folder);
    test::ChildProcess::Options options;
    options.arguments = {QUORVEL_INPUT_FIXTURE_EXECUTABLE, "--geometry", "400x300+100+100"};
    options.set = {"DISPLAY=" + server.display()};
    options.output = folder / "fixture.log";
    test::ChildProcess fixture(options);
    ASSERT_TRUE(test::waitForLines(options.output, "ready ", 60s));
    const std::string ready = test::readText(options.output);
    const auto at = ready.find("window=0x");
    ASSERT_NE(at, std::string::npos);
    const auto window =
        static_cast<std::uint32_t>(std::strtoul(ready.c_str() + at + 9, nullptr, 16));

    SystemClock clock;
    X11WindowDirectory directory(server.display(), &clock);
    ASSERT_TRUE(directory.isReachable());
    ASSERT_TRUE(directory.hasWindowManager());
    auto settledAt = [&](int x, int y) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto frame = directory.frameOf(window);
            if (frame && frame->outerX() == x && frame->outerY() == y) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    // Onto the receiver's output, which openbox takes as a screen of its own.
    EXPECT_EQ(directory.move(window, 1024 + 200, 150), std::nullopt);
    EXPECT_TRUE(settledAt(1024 + 200, 150));
    const auto there = placeOf(server, window);
    EXPECT_GE(there.first, 1024 + 200);
    EXPECT_LT(there.first, 1024 + 1366);
    // And back onto the main monitor.
    EXPECT_EQ(directory.move(window, 100, 100), std::nullopt);
    EXPECT_TRUE(settledAt(100, 100));
    EXPECT_LT(placeOf(server, window).first, 1024);
    fixture.kill();
    windowManager.kill();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
