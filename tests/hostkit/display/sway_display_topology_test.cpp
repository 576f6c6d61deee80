// sway's own outputs as the display layout sees them, against the i3-ipc
// stand-in: the host's outputs never count, the main display is the one the
// bridge lays out from, the others keep their identifiers, a change is told
// once at the next look, and a broken reply or a lost connection is code 13.
#include "hostkit/display/sway_display_topology.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"
#include "tests/support/fake_sway_ipc_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Output = test::FakeSwayIpcServer::Output;
constexpr std::uint32_t kFirst = SwayDisplayTopology::firstMonitorID;

struct Rig {
    Rig() {
        sway = std::make_unique<test::FakeSwayIpcServer>();
        sway->with([](auto& server) {
            server.outputs_ = {
                {"DP-1", true, 0, 0, 1920, 1080, 1},
                {"HEADLESS-1", true, 0, 0, 2560, 1440, 2},  // its own, top-left
                {"DP-2", true, 1920, 0, 1280, 1024, 1},
                {"HEADLESS-2", true, 3200, 0, 1366, 1024, 1},  // the host's
                {"HEADLESS-3", true, 30000, 0, 1, 1, 1},       // the host's, parked
                {"DP-3", false, 0, 0, 1920, 1080, 1},
                {"DP-4", true, 1280, 0, 1920, 1080, 1},  // shows what DP-1 shows
            };
        });
        topology = SwayDisplayTopology::open(
            sway->path(), mainActor,
            {[this](const std::string& name) { return host.count(name) > 0; },
             [this] { return mainName; }});
        topology->setChangeHandler([this] { ++changes; });
    }

    ManualTaskRunner mainActor;
    std::unique_ptr<test::FakeSwayIpcServer> sway;
    std::set<std::string> host{"HEADLESS-2", "HEADLESS-3"};
    std::string mainName = "DP-1";
    std::shared_ptr<SwayDisplayTopology> topology;
    int changes = 0;
};

TEST(SwayDisplayTopology, ReadsTheComputersOwnOutputsFromTheBridgesMain) {
    Rig rig;
    const DisplayTopologyReading reading = rig.topology->read();
    EXPECT_EQ(reading.failureCode, 0);
    EXPECT_EQ(reading.mainDisplayID, std::optional<std::uint32_t>(1));
    EXPECT_EQ(reading.mainDisplayName, "DP-1");
    EXPECT_EQ(std::pair(reading.mainWidth, reading.mainHeight), std::pair(1920, 1080));
    // Identifiers go by first sight, in sway's order.
    const std::vector<DisplayTopologyMonitor> expected{
        {kFirst, 0, 0, 1280, 720, false},
        {kFirst + 1, 1920, 0, 1280, 1024, false},
        {kFirst + 2, 1280, 0, 1920, 1080, false},
    };
    EXPECT_EQ(reading.others, expected);

    // Without a main of the bridge's, the top-left output leads.
    rig.mainName.clear();
    const auto fallback = rig.topology->read();
    EXPECT_EQ(fallback.mainDisplayName, "DP-1");
    rig.sway->with([](auto& server) { server.outputs_[0].y = 10; });
    EXPECT_EQ(rig.topology->read().mainDisplayName, "HEADLESS-1");
    EXPECT_EQ(rig.topology->read().others.back().displayID, kFirst + 3)
        << "DP-1 is a monitor now, with a new identifier";
}

TEST(SwayDisplayTopology, MirrorsAreMarked) {
    Rig rig;
    rig.sway->with([](auto& server) {
        server.outputs_[2].x = 0;  // DP-2 on the main display's place, its size
        server.outputs_[2].pixelWidth = 1920;
        server.outputs_[2].pixelHeight = 1080;
        server.outputs_[6].x = 1920;  // DP-4 over HEADLESS-1 after it
        server.outputs_[6].pixelWidth = 1280;
        server.outputs_[6].pixelHeight = 720;
        server.outputs_[1].x = 1920;
    });
    const auto reading = rig.topology->read();
    ASSERT_EQ(reading.others.size(), 3u);
    EXPECT_FALSE(reading.others[0].mirrors) << "the first of two at one place";
    EXPECT_TRUE(reading.others[1].mirrors) << "at the main display's place";
    EXPECT_TRUE(reading.others[2].mirrors) << "at a monitor's of a smaller identifier";
}

TEST(SwayDisplayTopology, TellsOfAChangeOnceAndNeverOfTheHostsOwn) {
    Rig rig;
    rig.mainActor.advance(SwayDisplayTopology::kLookInterval);
    EXPECT_EQ(rig.changes, 0) << "nothing changed";

    rig.sway->with([](auto& server) {
        server.outputs_[3].x = 5000;  // the host moves its display
        server.outputs_[4].pixelWidth = 1366;
    });
    rig.mainActor.advance(SwayDisplayTopology::kLookInterval);
    EXPECT_EQ(rig.changes, 0) << "the host's outputs are no change";

    rig.sway->with([](auto& server) { server.outputs_[2].y = 1080; });
    rig.mainActor.advance(SwayDisplayTopology::kLookInterval);
    EXPECT_EQ(rig.changes, 1);
    rig.mainActor.advance(SwayDisplayTopology::kLookInterval * 3);
    EXPECT_EQ(rig.changes, 1) << "told once";

    rig.sway.reset();
    rig.mainActor.advance(SwayDisplayTopology::kLookInterval);
    EXPECT_EQ(rig.changes, 2) << "the loss is a change";
    EXPECT_EQ(rig.topology->read().failureCode, virtual_display_runtime_code::connectionLost);
}

TEST(SwayDisplayTopology, ABrokenReplyIsALostConnection) {
    Rig rig;
    rig.sway->with([](auto& server) {
        server.intercept_ = [](std::uint32_t, const std::string&) -> std::optional<std::string> {
            return test::FakeSwayIpcServer::frame(3, "[{\"name\": ");
        };
    });
    EXPECT_EQ(rig.topology->read().failureCode, virtual_display_runtime_code::connectionLost);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
