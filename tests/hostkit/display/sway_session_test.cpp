/*
 * Runs the sway bridge against a real sway started for the test, and reads the outputs back on a
 * second IPC connection, so that the bridge's own account is not taken at its word. One session
 * serves three bridges in turn: the first makes and parks outputs, the second lives in a forked
 * child that exits with its display still out, and the third reclaims what is left. The steps
 * build on one another, since the outputs and their names carry over from bridge to bridge.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "hostkit/display/linux_virtual_display_selection.hpp"
#include "hostkit/display/sway_virtual_display_bridge.hpp"
#include "hostkit/wayland/sway_ipc_client.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_sway_session.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace stage = virtual_display_creation_stage;

struct SwayOutputReading {
    bool active = false;
    int x = 0, y = 0, pixelWidth = 0, pixelHeight = 0;
    double scale = 0;
};

// What sway itself lists, read on a connection of the test's own.
std::optional<SwayOutputReading> swayOutput(const std::string& socket, const std::string& name) {
    // An empty result means either a failed request or no output of that name.
    SwayIpcClient client(socket);
    const auto reply = client.request(SwayIpcClient::MessageType::getOutputs);
    if (!reply) return std::nullopt;
    for (const auto& output : *reply.json) {
        if (output.value("name", "") != name) continue;
        SwayOutputReading reading;
        reading.active = output.value("active", false);
        reading.x = output["rect"].value("x", 0);
        reading.y = output["rect"].value("y", 0);
        // Without a current mode the size stays zero.
        if (output.contains("current_mode")) {
            reading.pixelWidth = output["current_mode"].value("width", 0);
            reading.pixelHeight = output["current_mode"].value("height", 0);
        }
        reading.scale = output.value("scale", 0.0);
        return reading;
    }
    return std::nullopt;
}

VirtualDisplayDescriptor ipad(bool hiDPI) {
    // Both variants have the same logical size: 2732x2048 pixels halved give 1366x1024, the plain
    // variant's pixel size.
    const std::uint32_t width = hiDPI ? 2732 : 1366, height = hiDPI ? 2048 : 1024;
    return makeVirtualDisplayDescriptor({"iPad", width, height, 220, hiDPI, 7, 60,
                                         hiDPI ? width / 2 : width, hiDPI ? height / 2 : height});
}

TEST(SwaySession, OutputsAreMadeParkedReusedAndReclaimedAfterACrash) {
    test::PrivateSwaySession sway;
    if (sway.swaySocket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("sway did not start");

    DisplayBackendEnvironment environment;
    environment.waylandDisplay = sway.waylandDisplay();
    environment.swaySocket = sway.swaySocket();
    environment.runtimeDirectory = sway.directory().string();
    // Sway's probe is the one given here, so the choice rests on its answer.
    const auto choice = chooseVirtualDisplayBackend(
        environment, {nullptr,
                      {},
                      [](const DisplayBackendEnvironment& session) {
                          return SwayVirtualDisplayBridge::probe(session.swaySocket,
                                                                 session.waylandDisplay);
                      },
                      {}});
    ASSERT_EQ(choice, (VirtualDisplayBackendChoice{VirtualDisplayBackendKind::sway, 0}));
    // The child's bridge and the one after it share this directory, which is how the later one
    // learns of the output left behind.
    const auto state = sway.directory() / "quorvel";

    {
        auto bridge = makeVirtualDisplayBridge(choice, environment);
        ASSERT_EQ(bridge->checkRuntime(), 0);
        const auto main = bridge->mainDisplay();
        ASSERT_GT(main.width, 0);
        const auto plain = bridge->createDisplay(ipad(false));
        ASSERT_EQ(plain.failureStage, stage::none);
        EXPECT_TRUE(bridge->isDisplayOnline(plain.displayID));
        const auto sharp = bridge->createDisplay(ipad(true));
        ASSERT_EQ(sharp.failureStage, stage::none);
        const auto& own = dynamic_cast<const SwayVirtualDisplayBridge&>(*bridge);
        using Shown = SwayVirtualDisplayBridge::ShownOutput;
        // HEADLESS-1 is the session's own and the plain display took HEADLESS-2, so the second
        // creation gets HEADLESS-3. The size is in pixels, not logical units.
        EXPECT_EQ(own.shownOutput(sharp.displayID), (Shown{"HEADLESS-3", 2732, 2048}));
        EXPECT_EQ(own.shownOutput(SwayVirtualDisplayBridge::mainDisplayID)->name, "HEADLESS-1");
        EXPECT_FALSE(own.shownOutput(sharp.displayID + 1));
        using LaidOut = SwayVirtualDisplayBridge::LaidOutOutput;
        const auto mainWidth = static_cast<std::int32_t>(main.width);
        // The layout is logical: the sharp output's 2732 pixels at scale 2 take 1366, and it
        // starts after the main width plus the plain display's 1366.
        EXPECT_EQ(own.layout(),
                  (std::vector<LaidOut>{
                      {"HEADLESS-1", 0, 0, mainWidth, static_cast<std::int32_t>(main.height)},
                      {"HEADLESS-2", mainWidth, 0, 1366, 1024},
                      {"HEADLESS-3", mainWidth + 1366, 0, 1366, 1024}}));
        const auto read = swayOutput(sway.swaySocket(), "HEADLESS-3");
        ASSERT_TRUE(read);
        EXPECT_EQ(std::tuple(read->pixelWidth, read->pixelHeight, read->scale),
                  std::tuple(2732, 2048, 2.0));
        EXPECT_EQ(read->x, static_cast<int>(main.width) + 1366);
        EXPECT_EQ(swayOutput(sway.swaySocket(), "HEADLESS-1")->x, 0)
            << "the computer's display stays where it was";

        // Parking keeps the output in sway but moves it to parkingX and shrinks it to one pixel.
        bridge->releaseDisplay(plain.displayID);
        EXPECT_FALSE(own.shownOutput(plain.displayID)) << "a parked output shows nothing";
        EXPECT_EQ(own.layout().size(), 2u) << "nor is the pointer sent there";
        const auto parked = swayOutput(sway.swaySocket(), "HEADLESS-2");
        ASSERT_TRUE(parked);
        EXPECT_EQ(std::tuple(parked->x, parked->pixelWidth, parked->pixelHeight),
                  std::tuple(SwayVirtualDisplayBridge::parkingX, 1, 1));
        const auto again = bridge->createDisplay(ipad(false));
        ASSERT_EQ(again.failureStage, stage::none);
        // The output is the same one, but the display has a new identifier, so the old number no
        // longer names it.
        EXPECT_NE(again.displayID, plain.displayID);
        EXPECT_EQ(swayOutput(sway.swaySocket(), "HEADLESS-2")->pixelWidth, 1366);
        EXPECT_FALSE(swayOutput(sway.swaySocket(), "HEADLESS-4")) << "no output was added";
    }

    // A host killed with a display out: nothing of it parks its output.
    const pid_t child = ::fork();
    // _exit ends the child without running the bridge's destructor, so nothing is parked on the
    // way out. The exit code tells the parent whether the display was made.
    if (child == 0) {
        SwayVirtualDisplayBridge bridge(sway.swaySocket(), state);
        const bool made = bridge.createDisplay(ipad(false)).failureStage == stage::none;
        ::_exit(made ? 0 : 1);
    }
    int status = -1;
    // Waiting first makes sure that the child's connection is closed before sway is asked.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The last parked output was taken.
    const auto left = swayOutput(sway.swaySocket(), "HEADLESS-2");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->pixelWidth, 1366) << "the crashed host's display is still out";

    SwayVirtualDisplayBridge next(sway.swaySocket(), state);
    ASSERT_EQ(next.checkRuntime(), 0);
    // HEADLESS-2 from the child and HEADLESS-3 from the first bridge are both parked before a new
    // display is asked for.
    EXPECT_EQ(next.parkedOutputs().size(), 2u);
    EXPECT_EQ(swayOutput(sway.swaySocket(), "HEADLESS-2")->pixelWidth, 1);
    const auto reused = next.createDisplay(ipad(false));
    ASSERT_EQ(reused.failureStage, stage::none);
    EXPECT_FALSE(swayOutput(sway.swaySocket(), "HEADLESS-4"));

    sway.terminate();
    // The one display still out is told of as changed. Asking for changes comes before
    // checkRuntime because it is what makes the bridge notice the loss.
    EXPECT_EQ(next.takeDisplayChanges().size(), 1u);
    EXPECT_EQ(next.checkRuntime(), virtual_display_runtime_code::connectionLost);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
