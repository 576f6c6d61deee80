/*
 * Runs the Mutter bridge against a private Mutter session with its own bus and PipeWire socket.
 * The first test checks the backend choice, then gives the bridge a stream that consumes nothing,
 * so no monitor appears and creation fails. The second swaps in a real PipeWire consumer and
 * follows a display from creation through capture and arrangement to its release. The third ends
 * the owning process without a release. Where the monitors stand is read over a separate bus
 * connection, so the bridge is not its own witness.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "hostkit/display/linux_virtual_display_selection.hpp"
#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/pipewire/pipewire_stream_consumer.hpp"
#include "hostkit/video/display_capturing.hpp"
#include "hostkit/video/pipewire_capture_backend.hpp"
#include "tests/support/private_mutter_session.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace stage = virtual_display_creation_stage;
namespace code = virtual_display_runtime_code;
using namespace std::chrono_literals;
using Bridge = MutterVirtualDisplayBridge;

// A consumer that never negotiates: Mutter then makes no monitor.
class SilentStream final : public MutterDisplayStream {
public:
    // A stream that claims to run gives the bridge no reason to stop early, so creation has to
    // wait for the monitor until its timeout.
    bool isRunning() const override { return true; }
};

// Made of a declaration and an open if, so it has to stand as a statement of its own in the test
// body, where the session then lives until the test ends.
#define START_PRIVATE_MUTTER(name)   \
    test::PrivateMutterSession name; \
    if (name.busAddress().empty())   \
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private Mutter session did not start")

// Mutter is found through the session bus and the runtime directory. The Wayland display is only a
// name here: the private bus address decides whether Mutter answers.
DisplayBackendEnvironment environmentOf(const test::PrivateMutterSession& mutter) {
    DisplayBackendEnvironment environment;
    environment.waylandDisplay = "wayland-0";
    environment.sessionType = "wayland";
    environment.sessionBus = mutter.busAddress();
    environment.runtimeDirectory = mutter.runtimeDirectory().string();
    return environment;
}

TEST(MutterSession, TheChoiceFindsMutterAndAStreamNobodyConsumesMakesNoMonitor) {
    START_PRIVATE_MUTTER(mutter);
    const DisplayBackendEnvironment environment = environmentOf(mutter);
    // The null and empty probes count as backends that are not there, so only Mutter can win.
    const auto choice = chooseVirtualDisplayBackend(
        environment, {nullptr,
                      [](const DisplayBackendEnvironment& session) {
                          return Bridge::probe(session.sessionBus, session.runtimeDirectory);
                      },
                      {},
                      {}});
    ASSERT_EQ(choice, (VirtualDisplayBackendChoice{VirtualDisplayBackendKind::mutter, 0}));
    {
        using Kind = VirtualDisplayBackendKind;
        // A bus that works but has no Mutter on it tests the missing service, not a failed
        // connection.
        test::PrivateSessionBus withoutMutter;
        const DisplayBackendProbes probes{
            [](const std::optional<std::string>&) { return code::connectionLost; },
            [](const DisplayBackendEnvironment& session) {
                return Bridge::probe(session.sessionBus, session.runtimeDirectory);
            },
            {},
            {}};
        struct Case {
            std::optional<std::string> override;
            bool mutterOnTheBus;
            VirtualDisplayBackendChoice expected;
        };
        // An override is kept even when another backend would work: "sway" has an empty probe and
        // gives interfaceMissing, although Mutter is usable. "x11" gives code 0 even though the
        // first probe answers connectionLost, and "software" needs no probe. With no override and
        // no Mutter, the plain Wayland session is what remains.
        const Case cases[] = {
            {std::nullopt, true, {Kind::mutter, 0}},
            {std::nullopt, false, {Kind::waylandSession, code::waylandSession}},
            {"mutter", true, {Kind::mutter, 0}},
            {"mutter", false, {Kind::mutter, code::interfaceMissing}},
            {"sway", true, {Kind::sway, code::interfaceMissing}},
            {"x11", true, {Kind::x11, 0, true}},
            {"software", true, {Kind::software, 0}},
        };
        for (const Case& c : cases) {
            DisplayBackendEnvironment session = environment;
            session.backendOverride = c.override;
            if (!c.mutterOnTheBus) session.sessionBus = withoutMutter.address();
            EXPECT_EQ(chooseVirtualDisplayBackend(session, probes), c.expected)
                << c.override.value_or("no override")
                << (c.mutterOnTheBus ? ", Mutter on the bus" : ", a bus without Mutter");
        }
    }

    // Atomic, so the count stays right if the factory is called on another thread.
    std::atomic<int> asked{0};
    Bridge::Options options;
    options.busAddress = mutter.busAddress();
    options.streamFactory = [&](const MutterStreamRequest& request) {
        EXPECT_GT(request.node, 0u);
        ++asked;
        return std::make_shared<SilentStream>();
    };
    // The wait is bound to run out in this test, so it is kept short.
    options.monitorTimeout = 1500ms;
    Bridge bridge(options);
    ASSERT_EQ(bridge.checkRuntime(), code::available);
    EXPECT_EQ(bridge.mainDisplay(), (VirtualDisplayBridge::MainDisplay{1, 1920, 1080}));
    EXPECT_EQ(bridge.mainConnector(), test::PrivateMutterSession::mainConnector);

    const auto creation = bridge.createDisplay(
        makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024}));
    // The factory was asked once, so the creation got as far as a stream with a node. This shows
    // the failure below came from the missing monitor and not from an earlier step.
    EXPECT_EQ(asked.load(), 1) << "Mutter announced the stream's node";
    EXPECT_EQ(creation.failureStage, stage::identifier) << mutter.log();
    // The failed creation must leave no half-made display, neither in the bridge's own list nor in
    // the count of those online.
    EXPECT_FALSE(bridge.hasDisplays());
    EXPECT_EQ(bridge.onlineDisplayCount(), 1);

    // The main display alone: an arrangement of it is accepted as it stands.
    ASSERT_EQ(bridge.beginConfiguration(), 0);
    // With one display there is nothing to be placed relative to, so 500,300 changes nothing and
    // is accepted.
    ASSERT_EQ(bridge.configureOrigin(Bridge::mainDisplayID, 500, 300), 0);
    EXPECT_EQ(bridge.completeConfiguration(false), 0) << bridge.lastArrangementError().message;

    mutter.killMutter();
    // The bridge made before the kill has to report the loss in both calls, not answer from what
    // it read earlier.
    EXPECT_EQ(bridge.checkRuntime(), code::connectionLost);
    EXPECT_EQ(bridge.beginConfiguration(), code::connectionLost);
}

// A consumer of PipeWire makes the monitor appear, as under GNOME itself.
Bridge::Options consumingOptions(const test::PrivateMutterSession& mutter) {
    Bridge::Options options;
    options.busAddress = mutter.busAddress();
    options.streamFactory =
        MutterPipeWireDisplayStream::factory((mutter.runtimeDirectory() / "pipewire-0").string());
    return options;
}

// Opens its own bus connection for each reading, apart from the bridge's. No value means the
// reading failed, which is not the same as a state without monitors, so callers test for it first.
std::optional<MutterDisplayState> stateOf(const test::PrivateMutterSession& mutter) {
    MutterBus bus(mutter.busAddress());
    MutterBus::Error error;
    return bus.readDisplayState(error);
}

const VirtualDisplayDescriptor kIpad =
    makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024});

TEST(MutterSession, ADisplayComesOnlineIsArrangedAndLeavesWithItsRelease) {
    START_PRIVATE_MUTTER(mutter);
    Bridge bridge(consumingOptions(mutter));
    ASSERT_EQ(bridge.checkRuntime(), code::available);
    const auto display = bridge.createDisplay(kIpad);
    ASSERT_EQ(display.failureStage, stage::none) << mutter.log();
    EXPECT_TRUE(bridge.isDisplayOnline(display.displayID));
    // An unknown display and an empty connector both become an empty string, so one assertion
    // covers them.
    const std::string connector = bridge.connector(display.displayID).value_or("");
    ASSERT_FALSE(connector.empty());
    EXPECT_NE(connector, test::PrivateMutterSession::mainConnector);
    auto stream =
        std::dynamic_pointer_cast<MutterPipeWireDisplayStream>(bridge.stream(display.displayID));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->consumer()->waitUntilStreaming(30s)) << "the monitor's pictures flow";
    // A missing picture is recorded as a failure without ending the test, so the arrangement and
    // release below are still tried.
    if (stream->consumer()->waitForFrame(0, 30s)) {
        Bytes picture;
        const auto frame = stream->consumer()->copyLatestFrame(0, picture);
        ASSERT_TRUE(frame);
        EXPECT_EQ(std::pair(frame->width, frame->height), std::pair(1366, 1024));
        // Four bytes for each pixel make 1366 * 4 * 1024 = 5595136 bytes. The check is for at
        // least that many, because rows may be padded.
        EXPECT_GE(picture.size(), std::size_t{1366} * 4 * 1024);
    } else {
        ADD_FAILURE() << "no picture of the monitor came";
    }

    // The capture finds the display's pictures through the bridge's consumer.
    PipeWireCaptureBackend capture(
        [&bridge](std::uint32_t displayID) -> std::shared_ptr<PipeWireStreamConsumer> {
            const auto kept =
                std::dynamic_pointer_cast<MutterPipeWireDisplayStream>(bridge.stream(displayID));
            return kept ? kept->consumer() : nullptr;
        });
    EXPECT_EQ(capture.geometry(display.displayID), (CaptureDisplayGeometry{0, 0, 1366, 1024}));
    EXPECT_THROW(capture.open(display.displayID + 1), DisplayCaptureError);
    auto run = capture.open(display.displayID);
    Bytes grabbed;
    const auto picture = run->grab(true, grabbed);
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(1366, 1024));

    auto state = stateOf(mutter);
    ASSERT_TRUE(state);
    const auto* monitor = state->monitor(connector);
    // Both the monitor and its current mode may be null, and the next check reads through them.
    // The pointer leads into state, which is assigned again in the loop below, so it must not be
    // used after this check.
    ASSERT_TRUE(monitor && monitor->currentMode());
    EXPECT_EQ(std::pair(monitor->currentMode()->width, monitor->currentMode()->height),
              std::pair(1366, 1024));

    struct Case {
        const char* what;
        std::int32_t x, y, status;
    };
    // Holds the last position Mutter accepted, since a refused arrangement must leave that one in
    // force. It starts at a value no case uses.
    std::pair<std::int32_t, std::int32_t> standing{-1, -1};
    // The main display is 1920 by 1080, so x 1920 and y 1080 touch its edges. At x 2100 there is a
    // gap of 180, which is refused; the reading after it must still show 1920,0 from the case
    // before.
    for (const Case& c :
         {Case{"right of the main display", 1920, 0, 0},
          Case{"a gap", 2100, 0, Bridge::statusRefused}, Case{"below it", 0, 1080, 0}}) {
        ASSERT_EQ(bridge.beginConfiguration(), 0);
        ASSERT_EQ(bridge.configureOrigin(Bridge::mainDisplayID, 0, 0), 0);
        ASSERT_EQ(bridge.configureOrigin(display.displayID, c.x, c.y), 0);
        EXPECT_EQ(bridge.completeConfiguration(false), c.status)
            << c.what << ": " << bridge.lastArrangementError().message;
        if (c.status == 0) standing = {c.x, c.y};
        state = stateOf(mutter);
        ASSERT_TRUE(state);
        const auto* main = state->logicalMonitorOf(test::PrivateMutterSession::mainConnector);
        const auto* ours = state->logicalMonitorOf(connector);
        ASSERT_TRUE(main && ours) << c.what;
        // The difference of the two positions is compared, so the check holds wherever the main
        // display itself stands in Mutter's layout.
        EXPECT_EQ(std::pair(ours->x - main->x, ours->y - main->y), standing)
            << c.what << (c.status ? ": nothing changed" : ": read back");
    }
    // Arrangements the bridge made itself are not told as changes from outside.
    EXPECT_TRUE(bridge.takeDisplayChanges().empty());

    bridge.releaseDisplay(display.displayID);
    EXPECT_TRUE(test::PrivateSessionBus::waitFor(
        [&] {
            auto now = stateOf(mutter);
            // A failed reading does not count as a monitor that is gone; the wait goes on until a
            // good reading lacks the connector.
            return now && !now->monitor(connector);
        },
        30s))
        << "the release removes the monitor";
    // The test still holds the stream, so it can see the consumer close after the bridge has let
    // go of the display.
    EXPECT_TRUE(stream->consumer()->waitUntilClosed(30s));
    EXPECT_ANY_THROW(run->grab(true, grabbed)) << "the capture run ends with the display";
}

TEST(MutterSession, AHostThatDiesLeavesNoMonitor) {
    START_PRIVATE_MUTTER(mutter);
    const pid_t child = ::fork();
    if (child == 0) {
        // Made in the child, so the bus connection and the stream belong to that process alone and
        // end with it.
        Bridge bridge(consumingOptions(mutter));
        const bool made = bridge.createDisplay(kIpad).failureStage == stage::none;
        ::_exit(made ? 0 : 1);  // no release
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 0 means the monitor did exist. If creation had failed, finding a single monitor below
    // would prove nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mutter.log();
    EXPECT_TRUE(test::PrivateSessionBus::waitFor(
        [&] {
            // The one monitor left is the session's main one. Mutter needs a moment to notice that
            // the process has gone, so the state is read until it fits or 30 s have passed.
            auto now = stateOf(mutter);
            return now && now->monitors.size() == 1;
        },
        30s))
        << "Mutter ended the sessions of the host that left";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
