/*
 * Drives the sway bridge against a fake i3-ipc server whose outputs and faults the tests set
 * directly, and judges it by the bridge's answers, the commands the server received and the
 * outputs as the server holds them. The tests follow an output from creation over parking to
 * reuse, then cover failed creations, a restart after a crash, polled changes, arrangements and
 * the probe. The fake starts with one output, HEADLESS-1 at 1920x1080, so the first display made
 * is HEADLESS-2 and stands at x 1920.
 */
#include "hostkit/display/sway_virtual_display_bridge.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_sway_ipc_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::FakeSwayIpcServer;
namespace stage = virtual_display_creation_stage;

// Plain, the display has 1366x1024 pixels; sharp, it has 2732x2048 but the same logical 1366x1024.
// The positions expected below add up logical widths.
VirtualDisplayDescriptor ipad(bool hiDPI = false) {
    const std::uint32_t width = hiDPI ? 2732 : 1366, height = hiDPI ? 2048 : 1024;
    return makeVirtualDisplayDescriptor({"iPad", width, height, 220, hiDPI, 7, 60,
                                         hiDPI ? width / 2 : width, hiDPI ? height / 2 : height});
}

std::optional<FakeSwayIpcServer::Output> outputOf(FakeSwayIpcServer& server,
                                                  const std::string& name) {
    // Hands out a copy, so a later change in the server does not alter what a test already holds.
    return server.with([&](auto& s) -> std::optional<FakeSwayIpcServer::Output> {
        for (const auto& output : s.outputs_)
            if (output.name == name) return output;
        return std::nullopt;
    });
}

std::vector<std::string> commands(FakeSwayIpcServer& server) {
    return server.with([](auto& s) { return s.commands_; });
}

nlohmann::json savedClaims(const std::filesystem::path& directory) {
    std::ifstream file(directory / SwayVirtualDisplayBridge::stateFileName);
    // Exceptions are off: a missing or broken file gives a discarded value instead of a throw.
    return nlohmann::json::parse(file, nullptr, false);
}

TEST(SwayVirtualDisplayBridge, MakesConfiguresParksAndReusesOutputs) {
    FakeSwayIpcServer server;
    const auto state = server.directory() / "quorvel";
    SwayVirtualDisplayBridge bridge(server.path(), state);
    ASSERT_EQ(bridge.checkRuntime(), 0);
    EXPECT_EQ(bridge.mainDisplay(), (VirtualDisplayBridge::MainDisplay{1u, 1920, 1080}));

    const auto first = bridge.createDisplay(ipad());
    ASSERT_EQ(first.failureStage, stage::none);
    EXPECT_EQ(first.displayID, 2u);
    EXPECT_EQ(bridge.outputName(2), "HEADLESS-2");
    // One command sets power, mode, position and scale together, and the x of 1920 is the main
    // display's right edge.
    EXPECT_EQ(commands(server).back(),
              "output HEADLESS-2 enable dpms on mode 1366x1024 position 1920 0 scale 1");
    EXPECT_TRUE(bridge.isDisplayOnline(2));
    EXPECT_EQ(outputOf(server, "HEADLESS-1")->x, 0) << "the main display stays in place";

    const auto sharp = bridge.createDisplay(ipad(true));
    ASSERT_EQ(sharp.failureStage, stage::none);
    EXPECT_EQ(sharp.displayID, 3u);
    const auto third = outputOf(server, "HEADLESS-3");
    ASSERT_TRUE(third);
    // 1920 for the main display plus 1366 for the first gives x 3286. The pixel size is twice the
    // logical one because the scale is 2.
    EXPECT_EQ(std::tuple(third->x, third->pixelWidth, third->pixelHeight, third->scale),
              std::tuple(3286, 2732, 2048, 2.0));
    EXPECT_EQ(bridge.onlineDisplayCount(), 3);

    bridge.releaseDisplay(2);
    EXPECT_EQ(bridge.parkedOutputs(), std::vector<std::string>{"HEADLESS-2"});
    const auto parked = outputOf(server, "HEADLESS-2");
    ASSERT_TRUE(parked);
    EXPECT_EQ(std::tuple(parked->x, parked->pixelWidth, parked->pixelHeight),
              std::tuple(SwayVirtualDisplayBridge::parkingX, 1, 1));
    EXPECT_FALSE(bridge.isDisplayOnline(2));
    EXPECT_EQ(bridge.onlineDisplayCount(), 2);

    // The parked output returns under a new identifier, right of the others.
    const std::size_t sent = commands(server).size();
    const auto again = bridge.createDisplay(ipad());
    ASSERT_EQ(again.failureStage, stage::none);
    EXPECT_EQ(again.displayID, 4u);
    EXPECT_EQ(bridge.outputName(4), "HEADLESS-2");
    EXPECT_TRUE(bridge.parkedOutputs().empty());
    EXPECT_EQ(commands(server).size(), sent + 1) << "no create_output for a parked output";
    // HEADLESS-3 starts at 3286 and its 2732 pixels at scale 2 take 1366, so the returning output
    // lands at 4652.
    EXPECT_EQ(outputOf(server, "HEADLESS-2")->x, 3286 + 1366);
    bridge.releaseDisplay(2);  // an old identifier changes nothing
    EXPECT_TRUE(bridge.isDisplayOnline(4));
    EXPECT_EQ(savedClaims(state)["outputs"], nlohmann::json({"HEADLESS-3", "HEADLESS-2"}));
    EXPECT_EQ(
        std::filesystem::status(state / SwayVirtualDisplayBridge::stateFileName).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SwayVirtualDisplayBridge, OnlyTheReadBackCountsAndAFailedOutputIsParked) {
    // The fault is set on the server before the creation, stage is where the creation has to stop,
    // and madeOne tells whether sway had added an output by then, which must end up parked.
    struct Case {
        const char* what;
        std::function<void(FakeSwayIpcServer&)> fault;
        bool hiDPI;
        std::int32_t stage;
        bool madeOne;
    };
    const Case cases[] = {
        {"success without effect", [](auto& s) { s.configureWithoutEffect_ = true; }, false,
         stage::mode, true},
        {"the scale not taken", [](auto& s) { s.keepScale_ = true; }, true, stage::refused, true},
        {"every command refused", [](auto& s) { s.refuseCommands_ = true; }, false, stage::room,
         false},
        {"sway 1.6", [](auto& s) { s.minor_ = 6; }, false, stage::runtimeOrSize, false},
    };
    for (const Case& c : cases) {
        FakeSwayIpcServer server;
        // The comma gives with() a value to return, as the fault itself returns nothing.
        server.with([&](auto& s) { return c.fault(s), 0; });
        SwayVirtualDisplayBridge bridge(server.path(), std::nullopt);
        const auto made = bridge.createDisplay(ipad(c.hiDPI));
        EXPECT_EQ(made.displayID, 0u) << c.what;
        EXPECT_EQ(made.failureStage, c.stage) << c.what;
        EXPECT_FALSE(bridge.hasDisplays()) << c.what;
        EXPECT_EQ(bridge.parkedOutputs().size(), c.madeOne ? 1u : 0u) << c.what;
        // Where nothing was made there is no parked output to take on a second try.
        if (!c.madeOne) continue;
        // Once sway commits again, the parked output is the one taken.
        server.with([](auto& s) {
            s.configureWithoutEffect_ = s.keepScale_ = false;
            return 0;
        });
        const auto retried = bridge.createDisplay(ipad(c.hiDPI));
        EXPECT_EQ(retried.failureStage, stage::none) << c.what;
        EXPECT_EQ(bridge.outputName(retried.displayID), "HEADLESS-2") << c.what;
    }
    FakeSwayIpcServer server;
    SwayVirtualDisplayBridge bridge(server.path(), std::nullopt);
    // A width of zero is refused at the same stage as a sway that is too old, here by a bridge
    // whose server has no fault.
    EXPECT_EQ(
        bridge
            .createDisplay(makeVirtualDisplayDescriptor({"x", 0, 1024, 220, false, 1, 60, 0, 1024}))
            .failureStage,
        stage::runtimeOrSize);
}

TEST(SwayVirtualDisplayBridge, AStartAfterACrashReclaimsItsOwnNamesAndNoOthers) {
    FakeSwayIpcServer server;
    // As the crashed host left them: every output placed.
    server.with([](auto& s) {
        s.outputs_.front().pinned = true;
        s.outputs_.push_back({"HEADLESS-2", true, 1920, 0, 1366, 1024, 1, true});
        s.outputs_.push_back({"HEADLESS-3", true, 3286, 0, 1920, 1080, 1, true});
        s.created_ = 3;
        return 0;
    });
    const auto state = server.directory() / "quorvel";
    std::filesystem::create_directories(state);
    // Three claims of different kinds: HEADLESS-2 exists, HEADLESS-9 does not, and the third
    // carries a semicolon, which separates commands in sway, so sent as it stands it would run a
    // second command.
    auto leave = [&](const std::string& socket) {
        std::ofstream(state / SwayVirtualDisplayBridge::stateFileName) << nlohmann::json{
            {"socket", socket},
            {"outputs", {"HEADLESS-2", "HEADLESS-9", "HEADLESS-3; exec x"}}}.dump();
    };

    leave("/run/user/0/sway-ipc.0.1.sock");  // another sway's
    {
        // A claim counts only for the socket it was written for. Here the bridge sends no command
        // and replaces the file's list with an empty one.
        SwayVirtualDisplayBridge bridge(server.path(), state);
        EXPECT_TRUE(bridge.parkedOutputs().empty());
        EXPECT_TRUE(commands(server).empty());
        EXPECT_EQ(savedClaims(state)["outputs"], nlohmann::json::array());
    }

    leave(server.path());
    SwayVirtualDisplayBridge bridge(server.path(), state);
    // One of the three claims is taken back. HEADLESS-3 exists, but the claim is not its exact
    // name, so the output counts as another's.
    EXPECT_EQ(bridge.parkedOutputs(), std::vector<std::string>{"HEADLESS-2"});
    // Another's output is at most placed where it stands.
    for (const std::string& command : commands(server)) {
        if (command.find("HEADLESS-3") != std::string::npos) {
            EXPECT_EQ(command, "output HEADLESS-3 position 3286 0");
        }
    }
    EXPECT_EQ(savedClaims(state)["outputs"], nlohmann::json({"HEADLESS-2"}));
    EXPECT_EQ(bridge.onlineDisplayCount(), 2);

    const auto made = bridge.createDisplay(ipad());
    ASSERT_EQ(made.failureStage, stage::none);
    EXPECT_EQ(bridge.outputName(made.displayID), "HEADLESS-2");
    // The new display goes right of the other's output too: 3286 + 1920 = 5206.
    EXPECT_EQ(outputOf(server, "HEADLESS-2")->x, 3286 + 1920);
}

TEST(SwayVirtualDisplayBridge, ChangesArePolledAndALostSwayTakesEveryDisplayOffline) {
    // The optional lets the test end the server midway while the bridge lives on.
    std::optional<FakeSwayIpcServer> server(std::in_place);
    SwayVirtualDisplayBridge bridge(server->path(), std::nullopt);
    const auto made = bridge.createDisplay(ipad());
    ASSERT_EQ(made.failureStage, stage::none);
    // The bridge's own creation is not told as a change.
    EXPECT_TRUE(bridge.takeDisplayChanges().empty());

    server->with([](auto& s) {
        s.outputs_.back().y = 200;
        return 0;
    });
    // A change carries the whole new place and size, not just the y that moved.
    EXPECT_EQ(bridge.takeDisplayChanges(),
              (std::vector<VirtualDisplayChange>{{made.displayID, true, 1920, 200, 1366, 1024}}));
    EXPECT_TRUE(bridge.takeDisplayChanges().empty()) << "told once";
    server->with([](auto& s) {
        s.outputs_.back().active = false;
        return 0;
    });
    ASSERT_EQ(bridge.takeDisplayChanges().size(), 1u);

    server.reset();
    EXPECT_EQ(bridge.checkRuntime(), 0) << "not seen before the next question";
    // The display was already told as inactive, so the list may be empty; what it does hold must
    // be offline. This question is the one that finds the connection gone.
    for (const VirtualDisplayChange& change : bridge.takeDisplayChanges())
        EXPECT_FALSE(change.online);
    EXPECT_EQ(bridge.checkRuntime(), virtual_display_runtime_code::connectionLost);
    EXPECT_FALSE(bridge.isDisplayOnline(made.displayID));
    EXPECT_EQ(bridge.createDisplay(ipad()).failureStage, stage::runtimeOrSize);
}

TEST(SwayVirtualDisplayBridge, ArrangementsAreShiftedNonNegativeAndReadBack) {
    FakeSwayIpcServer server;
    SwayVirtualDisplayBridge bridge(server.path(), std::nullopt);
    const auto made = bridge.createDisplay(ipad());
    ASSERT_EQ(made.failureStage, stage::none);

    ASSERT_EQ(bridge.beginConfiguration(), 0);
    EXPECT_EQ(bridge.configureOrigin(99, 0, 0), SwayVirtualDisplayBridge::statusUnknownDisplay);
    ASSERT_EQ(bridge.configureOrigin(SwayVirtualDisplayBridge::mainDisplayID, 0, 0), 0);
    // A negative x is accepted here, left of the main display. On completion both displays move
    // right by 1366, so that the smallest x is 0: the main display goes from 0 to 1366 and this
    // one from -1366 to 0. The y values, 0 and 100, need no shift.
    ASSERT_EQ(bridge.configureOrigin(made.displayID, -1366, 100), 0);
    ASSERT_EQ(bridge.completeConfiguration(false), 0);
    EXPECT_EQ(std::pair(outputOf(server, "HEADLESS-1")->x, outputOf(server, "HEADLESS-1")->y),
              std::pair(1366, 0));
    EXPECT_EQ(std::pair(outputOf(server, "HEADLESS-2")->x, outputOf(server, "HEADLESS-2")->y),
              std::pair(0, 100));
    EXPECT_TRUE(bridge.takeDisplayChanges().empty()) << "the host's own move is no change";

    server.with([](auto& s) {
        // The server now reports success but changes nothing, so it is the reading back that must
        // tell the failure.
        s.configureWithoutEffect_ = true;
        return 0;
    });
    ASSERT_EQ(bridge.beginConfiguration(), 0);
    ASSERT_EQ(bridge.configureOrigin(made.displayID, 1920, 0), 0);
    EXPECT_EQ(bridge.completeConfiguration(false), SwayVirtualDisplayBridge::statusNotApplied);
    EXPECT_EQ(outputOf(server, "HEADLESS-2")->x, 0);

    server.with([](auto& s) {
        s.configureWithoutEffect_ = false;
        s.refuseCommands_ = true;
        return 0;
    });
    ASSERT_EQ(bridge.beginConfiguration(), 0);
    ASSERT_EQ(bridge.configureOrigin(made.displayID, 1920, 0), 0);
    EXPECT_EQ(bridge.completeConfiguration(false), SwayVirtualDisplayBridge::statusRefused);
    // Completing ends the configuration even when it fails, so a second call finds none.
    EXPECT_EQ(bridge.completeConfiguration(false), SwayVirtualDisplayBridge::statusUnknownDisplay)
        << "no configuration begun";
}

TEST(SwayVirtualDisplayBridge, TheProbeNamesWhatTheSessionLacks) {
    // An empty answer means that there is no sway to speak of, while a code means that one is
    // there but cannot be used.
    EXPECT_EQ(SwayVirtualDisplayBridge::probe(std::nullopt, std::nullopt), std::nullopt);
    FakeSwayIpcServer server;
    EXPECT_EQ(
        SwayVirtualDisplayBridge::probe(server.directory().string() + "/none.sock", std::nullopt),
        std::nullopt);
    // sway answers, but no compositor is behind the Wayland socket.
    EXPECT_EQ(
        SwayVirtualDisplayBridge::probe(server.path(), server.directory().string() + "/wayland-9"),
        virtual_display_runtime_code::connectionLost);
    server.with([](auto& s) {
        s.minor_ = 6;
        return 0;
    });
    EXPECT_EQ(SwayVirtualDisplayBridge::probe(server.path(), std::nullopt),
              virtual_display_runtime_code::compositorTooOld);
    server.with([](auto& s) {
        // The reply is well formed but names another program. That comes out as no sway at all,
        // although the minor version is still 6.
        s.intercept_ = [](std::uint32_t, const std::string&) -> std::optional<std::string> {
            return FakeSwayIpcServer::frame(7, "{\"name\": \"not sway\"}");
        };
        return 0;
    });
    EXPECT_EQ(SwayVirtualDisplayBridge::probe(server.path(), std::nullopt), std::nullopt);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
