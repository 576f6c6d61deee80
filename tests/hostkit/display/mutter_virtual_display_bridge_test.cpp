/*
 * Drives the Mutter display bridge against a fake Mutter on a private bus and compares what the
 * bridge reports with what the fake recorded. A bridge asks StreamLog's factory for a consumer,
 * the factory calls back into the fake through negotiate, and the fake can then bring up the
 * monitor the bridge waits for. Tests steer this with faults set on the fake and with the log's
 * refuse and defer flags, then read calls, session counts and display changes. The fake is
 * declared first, then the log, then the bridge, because the factory keeps a pointer to the log
 * and destruction runs in reverse.
 */
#include "hostkit/display/mutter_virtual_display_bridge.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/linux_virtual_display_selection.hpp"
#include "hostkit/display/mutter_display_topology.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "tests/support/fake_mutter_session.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace stage = virtual_display_creation_stage;
namespace code = virtual_display_runtime_code;
using namespace std::chrono_literals;
using Bridge = MutterVirtualDisplayBridge;

// The flag stands in for the consumer's life: clearing it makes the stream look ended without any
// bus traffic. It is atomic, so one thread may clear it while another reads it.
class FakeStream final : public MutterDisplayStream {
public:
    bool isRunning() const override { return running; }
    std::atomic<bool> running{true};
};

// Tells the fake Mutter a consumer negotiated, on a connection of its own,
// as a child process may call it too.
bool negotiate(const std::string& address, std::uint32_t node, std::int32_t width,
               std::int32_t height) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    // The chain stops at the first failure. Marking the connection as a bus client makes sd-bus do
    // the Hello handshake, without which a bus daemon would not route the call.
    bool sent = sd_bus_set_address(bus, address.c_str()) >= 0 &&
                sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
    if (sent) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // Blocks until the fake answers or the call times out, so on true the fake has handled the
        // size. The "uii" signature must match the argument types exactly, since they pass through
        // varargs: one unsigned and two signed 32-bit values.
        sent = sd_bus_call_method(bus, "org.gnome.Mutter.DisplayConfig", "/org/quorvel/FakeMutter",
                                  "org.quorvel.FakeMutter.Control", "Negotiate", &error, &reply,
                                  "uii", node, width, height) >= 0;
        // Both cleanups accept the untouched initial values, so they run whether the call
        // succeeded or not.
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    // Also reached when the connection could not be started, so the bus object is released on both
    // paths.
    sd_bus_flush_close_unref(bus);
    return sent;
}

// The consumers a bridge asked for; each one negotiates with the fake at
// once, as PipeWire's would, unless told to refuse.
struct StreamLog {
    // Must be set before the factory is first called. optionsFor does it; a test that builds its
    // bridge another way has to set it itself.
    std::string address;
    // A refused request is still logged and counted; the bridge just gets a null stream for it.
    bool refuse = false;
    // Negotiates later, when the test says (from its own thread).
    bool defer = false;
    // Neither vector has a lock. A test that creates displays on another thread has to wait on the
    // counter below before it reads a request.
    std::vector<MutterStreamRequest> requests;
    std::vector<std::shared_ptr<FakeStream>> streams;
    std::atomic<int> asked{0};

    MutterDisplayStreamFactory factory() {
        // Captures this, so the log must stay at its address and outlive whatever holds the
        // factory.
        return [this](const MutterStreamRequest& request) -> std::shared_ptr<MutterDisplayStream> {
            requests.push_back(request);
            // Counted after the request is stored, so a thread that sees the count reach 2 may
            // read requests[1]. That does not cover streams, which is filled later.
            asked.fetch_add(1);
            if (refuse) return nullptr;
            auto stream = std::make_shared<FakeStream>();
            // The log shares ownership, so a test can later end the stream or check that the
            // bridge hands out this very object.
            streams.push_back(stream);
            if (!defer) {
                // Runs before the factory returns, so the fake already knows the size when the
                // bridge receives its stream. The result is dropped; a failure has to show in the
                // test's own expectations.
                negotiate(address, request.node, static_cast<std::int32_t>(request.pixelWidth),
                          static_cast<std::int32_t>(request.pixelHeight));
            }
            return stream;
        };
    }
};

// Both variants describe 1366 x 1024 points. With hiDPI the pixels are 2732 x 2048 and the last
// two values are halved to 1366 x 1024; without it pixels and points are equal.
VirtualDisplayDescriptor ipad(bool hiDPI) {
    const std::uint32_t width = hiDPI ? 2732 : 1366, height = hiDPI ? 2048 : 1024;
    return makeVirtualDisplayDescriptor({"iPad", width, height, 220, hiDPI, 7, 60,
                                         hiDPI ? width / 2 : width, hiDPI ? height / 2 : height});
}

// Also writes the address into the log, which ties its negotiations to the same fake the bridge
// talks to. One value bounds both waits: tests that expect a node or monitor to stay away pass 500
// ms, the others leave room for a slow machine.
Bridge::Options optionsFor(const std::string& address, StreamLog& log,
                           std::chrono::milliseconds waits = 10s) {
    log.address = address;
    Bridge::Options options;
    options.busAddress = address;
    options.streamFactory = log.factory();
    options.nodeTimeout = waits;
    options.monitorTimeout = waits;
    return options;
}

// rfind with position 0 can match only at the start, so the prefix picks out a call by name
// whatever arguments the log holds after it.
std::size_t countOf(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }));
}

// Expands to a declaration followed by an unbraced if, so it must stand as statements of its own
// in the test body, where the fake stays alive until the scope ends. The caller's semicolon closes
// the if. With no further arguments the fake is built from empty braces.
#define START_FAKE_MUTTER(name, ...)                           \
    test::FakeMutterSession name{__VA_ARGS__};                 \
    if (name.address().empty())                                \
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(                      \
        "the private bus or python3-dbusmock's D-Bus did not " \
        "come up")

// A display Mutter is still making holds up no receiver's input: the bridge
// lets go of its bus while it waits for Mutter.
TEST(MutterVirtualDisplayBridge, InputGoesOnWhileMutterMakesAnotherDisplay) {
    START_FAKE_MUTTER(mutter);
    StreamLog streams;
    // The long wait keeps the second creation pending while the test sends input; a short one
    // could end it early and make the check below meaningless.
    Bridge bridge(optionsFor(mutter.address(), streams, 20s));
    const auto first = bridge.createDisplay(ipad(false));
    ASSERT_EQ(first.failureStage, stage::none) << mutter.log();

    // Set only once the first display exists, so that one negotiated at once and the second will
    // hang on its monitor.
    streams.defer = true;
    // createDisplay blocks, so it needs a thread of its own. The future's destructor waits for
    // that thread, and being declared last it goes before the bridge and log the thread uses, even
    // when an assertion leaves early.
    auto second = std::async(std::launch::async, [&] { return bridge.createDisplay(ipad(false)); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (streams.asked.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(streams.asked.load(), 2) << "the second display's stream was never asked for";
    // Its monitor waits for a negotiation that has not come.
    EXPECT_TRUE(bridge.notifyPointerMotion(first.displayID, 10, 20));
    EXPECT_TRUE(bridge.notifyPointerButton(first.displayID, 272, true));
    EXPECT_TRUE(bridge.notifyPointerButton(first.displayID, 272, false));
    // A zero wait merely polls: timeout means the creation is still blocked, which proves that the
    // input calls returned during it and not after it.
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout)
        << "the input waited for the second display";

    // Safe to read from this thread because the counter reached 2 after the request was stored.
    const MutterStreamRequest request = streams.requests.at(1);
    // Supplies the negotiation the factory held back, which lets the pending creation find its
    // monitor and finish.
    ASSERT_TRUE(negotiate(mutter.address(), request.node,
                          static_cast<std::int32_t>(request.pixelWidth),
                          static_cast<std::int32_t>(request.pixelHeight)));
    const auto made = second.get();
    EXPECT_EQ(made.failureStage, stage::none) << mutter.log();
    EXPECT_EQ(made.displayID, 3u);
    EXPECT_EQ(countOf(mutter.calls(), "NotifyPointerButton"), 2u);
}

TEST(MutterVirtualDisplayBridge, MakesDisplaysOnVirtualMonitorsAndStopsTheirSessions) {
    START_FAKE_MUTTER(mutter);
    StreamLog streams;
    Bridge bridge(optionsFor(mutter.address(), streams));
    ASSERT_EQ(bridge.checkRuntime(), code::available);
    // The computer's own monitor takes identifier 1, which is why created displays count from 2.
    EXPECT_EQ(bridge.mainDisplay(), (VirtualDisplayBridge::MainDisplay{1, 1920, 1080}));
    EXPECT_EQ(bridge.mainConnector(), "Meta-0");

    const auto first = bridge.createDisplay(ipad(false));
    ASSERT_EQ(first.failureStage, stage::none) << mutter.log();
    EXPECT_EQ(first.displayID, 2u);
    ASSERT_EQ(streams.requests.size(), 1u);
    EXPECT_EQ(streams.requests[0].pixelWidth, 1366u);
    EXPECT_EQ(streams.requests[0].pixelHeight, 1024u);
    EXPECT_EQ(streams.requests[0].refreshRate, 60);
    EXPECT_EQ(bridge.connector(first.displayID), "Meta-1");
    EXPECT_TRUE(bridge.isDisplayOnline(first.displayID));
    // Compares pointers: the bridge must hand out the stream the factory made, not another for the
    // same display.
    EXPECT_EQ(bridge.stream(first.displayID), streams.streams[0]);
    const auto address = bridge.streamAddress(first.displayID);
    ASSERT_TRUE(address);
    EXPECT_NE(address->stream.find("/Stream/"), std::string::npos);
    EXPECT_EQ(countOf(mutter.calls(), "RecordVirtual cursor-mode=2"), 1u)
        << "the cursor travels as metadata";

    const auto second = bridge.createDisplay(ipad(false));
    ASSERT_EQ(second.failureStage, stage::none);
    EXPECT_EQ(second.displayID, 3u);
    EXPECT_EQ(bridge.connector(second.displayID), "Meta-2");
    EXPECT_EQ(mutter.sessionCount(), 2u);
    // The main display counts too: 1 + 2 created displays = 3.
    EXPECT_EQ(bridge.onlineDisplayCount(), 3);

    // Stops one session of two, so the fake goes from 2 to 1 and the other display is left alone.
    bridge.releaseDisplay(first.displayID);
    EXPECT_EQ(mutter.sessionCount(), 1u);
    EXPECT_FALSE(bridge.isDisplayOnline(first.displayID));
    EXPECT_FALSE(bridge.stream(first.displayID));
    // Neither a second release nor an unknown identifier may disturb the remaining session or the
    // numbering checked next.
    bridge.releaseDisplay(first.displayID);  // harmless
    bridge.releaseDisplay(99);
    const auto third = bridge.createDisplay(ipad(false));
    ASSERT_EQ(third.failureStage, stage::none);
    EXPECT_EQ(third.displayID, 4u) << "identifiers are never reused";
    EXPECT_TRUE(bridge.takeDisplayChanges().empty()) << "the bridge's own work is no change";

    bridge.releaseAllDisplays();
    EXPECT_EQ(mutter.sessionCount(), 0u);
    EXPECT_FALSE(bridge.hasDisplays());
}

// A fresh fake and bridge per case keep one fault from leaking into the next. The stage tells how
// far a creation came, and whatever the bridge had opened by then must be closed again: identifier
// 0, no session, no display.
TEST(MutterVirtualDisplayBridge, EachRefusedStepIsItsStageAndLeavesNoSession) {
    struct Case {
        const char* what;
        const char* fault;  // of the fake, or null
        bool refuseStream;
        // Does double duty: it switches the fake to layout mode 1 and asks for a HiDPI iPad. Both
        // are needed before the bridge applies a scale that can be refused.
        bool logicalLayout;
        std::int32_t expected;
    };
    // Different causes may share a stage. A refused consumer and a monitor that comes up in
    // another mode both end as mode, while a missing monitor ends as identifier.
    const Case cases[] = {
        {"session refused", "refuse-session", false, false, stage::naming},
        {"state of another signature", "state-signature", false, false, stage::naming},
        {"recording refused before the start", "refuse-record", false, false, stage::room},
        {"no node announced", "no-node", false, false, stage::room},
        {"node of another signature", "node-as-string", false, false, stage::room},
        {"consumer refused", nullptr, true, false, stage::mode},
        {"no monitor appears", "no-monitor", false, false, stage::identifier},
        {"monitor of another mode", "wrong-mode", false, false, stage::mode},
        {"scale 2 refused", "refuse-scale", false, true, stage::refused},
    };
    for (const Case& c : cases) {
        START_FAKE_MUTTER(mutter);
        if (c.fault) {
            ASSERT_TRUE(mutter.setFault(c.fault)) << c.what;
        }
        if (c.logicalLayout) {
            ASSERT_TRUE(mutter.setLayoutMode(1));
        }
        StreamLog streams;
        streams.refuse = c.refuseStream;
        Bridge bridge(optionsFor(mutter.address(), streams, 500ms));
        const auto creation = bridge.createDisplay(ipad(c.logicalLayout));
        EXPECT_EQ(creation.displayID, 0u) << c.what;
        EXPECT_EQ(creation.failureStage, c.expected) << c.what;
        EXPECT_EQ(mutter.sessionCount(), 0u) << c.what << ": nothing is left behind";
        EXPECT_FALSE(bridge.hasDisplays()) << c.what;
    }
}

// The layout mode decides how a HiDPI request is met. In mode 2 the bridge asks for 1366 x 1024
// pixels and applies no scale; in mode 1 it asks for 2732 x 2048 and applies scale 2, giving 2732
// / 2 = 1366 points across.
TEST(MutterVirtualDisplayBridge, HiDPIFollowsTheLayoutMode) {
    struct Case {
        std::uint32_t layoutMode;
        std::uint32_t pixelWidth, pixelHeight;
        bool appliesScale;
    };
    for (const Case& c : {Case{2, 1366, 1024, false}, Case{1, 2732, 2048, true}}) {
        START_FAKE_MUTTER(mutter);
        ASSERT_TRUE(mutter.setLayoutMode(c.layoutMode));
        StreamLog streams;
        Bridge bridge(optionsFor(mutter.address(), streams));
        const auto creation = bridge.createDisplay(ipad(true));
        ASSERT_EQ(creation.failureStage, stage::none) << c.layoutMode;
        ASSERT_EQ(streams.requests.size(), 1u);
        EXPECT_EQ(streams.requests[0].pixelWidth, c.pixelWidth) << c.layoutMode;
        EXPECT_EQ(streams.requests[0].pixelHeight, c.pixelHeight) << c.layoutMode;
        // Has to be counted before the arrangement below, which would add an apply of its own.
        EXPECT_EQ(countOf(mutter.calls(), "ApplyMonitorsConfig"), c.appliesScale ? 1u : 0u);
        EXPECT_TRUE(bridge.isDisplayOnline(creation.displayID));
        // 1366 x 1024 points either way.
        ASSERT_EQ(bridge.beginConfiguration(), 0);
        // x = 1920 is the right edge of the 1920-wide main display, so the two touch without a gap
        // or an overlap.
        ASSERT_EQ(bridge.configureOrigin(creation.displayID, 1920, 0), 0);
        ASSERT_EQ(bridge.completeConfiguration(false), 0) << bridge.lastArrangementError().message;
        EXPECT_TRUE(bridge.takeDisplayChanges().empty());
    }
}

TEST(MutterVirtualDisplayBridge, ArrangementsAreTemporaryShiftedAndRefusedAsMutterSays) {
    START_FAKE_MUTTER(mutter);
    StreamLog streams;
    Bridge bridge(optionsFor(mutter.address(), streams));
    const auto display = bridge.createDisplay(ipad(false));
    ASSERT_EQ(display.failureStage, stage::none);

    struct Case {
        const char* what;
        std::int32_t x, y;
        std::int32_t status;
    };
    // The places follow from a 1920 x 1080 main display and a 1366 x 1024 iPad. y = 1080 touches
    // the bottom edge and x = -1366 ends at 0, touching the left one; x = 2000 leaves 80 free
    // columns, and 100, 100 lies inside the main display.
    const Case cases[] = {
        {"below the main display", 0, 1080, 0},
        {"left of it: shifted to non-negative places", -1366, 0, 0},
        {"a gap", 2000, 0, Bridge::statusRefused},
        {"overlapping", 100, 100, Bridge::statusRefused},
        {"right of it again", 1920, 0, 0},
    };
    // The offset of the last accepted arrangement. Refused cases leave it alone, so the comparison
    // below also proves that the layout did not move.
    std::pair<std::int32_t, std::int32_t> last{1920, 0};
    for (const Case& c : cases) {
        ASSERT_EQ(bridge.beginConfiguration(), 0) << c.what;
        // Callers place displays relative to a main display at 0, 0. For x = -1366 the pair is
        // shifted, so the main display lands at 1366 and the iPad at 0; the difference stays
        // -1366.
        ASSERT_EQ(bridge.configureOrigin(Bridge::mainDisplayID, 0, 0), 0);
        ASSERT_EQ(bridge.configureOrigin(display.displayID, c.x, c.y), 0);
        EXPECT_EQ(bridge.completeConfiguration(false), c.status) << c.what;
        if (c.status == 0) last = {c.x, c.y};
        // Read back through Mutter itself, relative to the main display.
        MutterBus bus(mutter.address());
        MutterBus::Error error;
        const auto state = bus.readDisplayState(error);
        ASSERT_TRUE(state);
        const auto* main = state->logicalMonitorOf("Meta-0");
        const auto* ours = state->logicalMonitorOf("Meta-1");
        ASSERT_TRUE(main && ours);
        EXPECT_GE(std::min(main->x, ours->x), 0) << c.what;
        EXPECT_EQ(std::pair(ours->x - main->x, ours->y - main->y), last)
            << c.what << (c.status ? ": nothing changed" : "");
    }
    EXPECT_EQ(bridge.configureOrigin(77, 0, 0), Bridge::statusUnknownDisplay);
    const auto calls = mutter.calls();
    // The refused cases count as well: five cases, five calls, so the refusals come from Mutter's
    // answer and not from a check in the bridge.
    EXPECT_EQ(countOf(calls, "ApplyMonitorsConfig"), std::size(cases));
    for (const auto& call : calls) {
        if (call.rfind("ApplyMonitorsConfig", 0) == 0) {
            // The logged call ends with its method number, so comparing the last two characters is
            // enough to tell which method was used.
            EXPECT_EQ(call.substr(call.size() - 2), " 1")
                << "never the persistent method: " << call;
        }
    }

    ASSERT_TRUE(mutter.setFault("stale"));
    ASSERT_EQ(bridge.beginConfiguration(), 0);
    ASSERT_EQ(bridge.configureOrigin(display.displayID, 0, 1080), 0);
    EXPECT_EQ(bridge.completeConfiguration(false), Bridge::statusStale);
    EXPECT_NE(bridge.lastArrangementError().message.find("stale"), std::string::npos);
}

TEST(MutterVirtualDisplayBridge, AStaleSerialIsRefusedAfterMutterChangedMeanwhile) {
    START_FAKE_MUTTER(mutter);
    StreamLog streams;
    Bridge bridge(optionsFor(mutter.address(), streams));
    const auto display = bridge.createDisplay(ipad(false));
    ASSERT_EQ(display.failureStage, stage::none);
    ASSERT_EQ(bridge.beginConfiguration(), 0);
    // Changes the fake's state between begin and complete, so the arrangement rests on a layout
    // that is already out of date and must be refused, not applied over the new one.
    ASSERT_TRUE(mutter.addMonitor("DP-1", 0, 1080, 1920, 1080));
    ASSERT_EQ(bridge.configureOrigin(display.displayID, 0, 1080), 0);
    EXPECT_EQ(bridge.completeConfiguration(false), Bridge::statusStale);
}

TEST(MutterVirtualDisplayBridge, ClosedSessionsAndRelayoutsAreToldOnce) {
    START_FAKE_MUTTER(mutter);
    StreamLog streams;
    Bridge bridge(optionsFor(mutter.address(), streams));
    // Made first, so its consumer is streams[0]; the end of the test relies on that.
    const auto kept = bridge.createDisplay(ipad(false));
    const auto closed = bridge.createDisplay(ipad(false));
    ASSERT_EQ(closed.failureStage, stage::none);

    // Mutter lays the monitors out anew: the display is told at its new place.
    ASSERT_TRUE(mutter.moveMonitor(*bridge.connector(kept.displayID), 0, 1080));
    std::vector<VirtualDisplayChange> changes;
    // The signal comes asynchronously, so the test polls. Taking changes also drains them, hence
    // the result is kept from the very poll that found something.
    ASSERT_TRUE(test::PrivateSessionBus::waitFor(
        [&] {
            changes = bridge.takeDisplayChanges();
            return !changes.empty();
        },
        10s));
    EXPECT_EQ(changes,
              (std::vector<VirtualDisplayChange>{{kept.displayID, true, 0, 1080, 1366, 1024}}));

    ASSERT_TRUE(mutter.closeSession(bridge.streamAddress(closed.displayID)->remoteDesktopSession));
    ASSERT_TRUE(test::PrivateSessionBus::waitFor(
        [&] {
            changes = bridge.takeDisplayChanges();
            return !changes.empty();
        },
        10s));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].displayID, closed.displayID);
    EXPECT_FALSE(changes[0].online);
    EXPECT_FALSE(bridge.isDisplayOnline(closed.displayID));
    EXPECT_TRUE(bridge.isDisplayOnline(kept.displayID));
    EXPECT_TRUE(bridge.takeDisplayChanges().empty()) << "told once";

    // A consumer that ended takes its display offline too.
    streams.streams[0]->running = false;
    changes = bridge.takeDisplayChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].displayID, kept.displayID);
    EXPECT_FALSE(changes[0].online);
    bridge.releaseDisplay(closed.displayID);  // Mutter closed it already: harmless
    // The session left is the kept display's. Going offline does not stop a session; that takes a
    // release.
    EXPECT_EQ(mutter.sessionCount(), 1u);
}

TEST(MutterVirtualDisplayBridge, AHostThatDiesLeavesNoMonitor) {
    START_FAKE_MUTTER(mutter);
    const std::string address = mutter.address();
    const pid_t child = ::fork();
    // The child builds its own bridge, so the bus connection dies with it. Leaving through _exit
    // also skips the destructor of the child's copy of the fake, which belongs to the parent.
    if (child == 0) {
        StreamLog streams;
        Bridge bridge(optionsFor(address, streams));
        const bool made = bridge.createDisplay(ipad(false)).failureStage == stage::none;
        ::_exit(made ? 0 : 1);  // no release: the bridge's destructor never runs
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 proves the display had been made, so the empty session list below cannot come
    // from a creation that failed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mutter.log();
    // The fake learns of the death from the closed connection, which may be after waitpid returns,
    // so the count is polled.
    EXPECT_TRUE(test::PrivateSessionBus::waitFor([&] { return mutter.sessionCount() == 0; }, 10s));
    MutterBus bus(mutter.address());
    MutterBus::Error error;
    const auto state = bus.readDisplayState(error);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->monitors.size(), 1u) << "only the computer's own monitor is left";
}

TEST(MutterVirtualDisplayBridge, AMutterKilledMidwayIsAStageOrAStatus) {
    {
        // The fault is given at startup and strikes during the first creation. The second block
        // sets its fault after a display exists, so that one strikes the arrangement.
        START_FAKE_MUTTER(mutter, std::vector<std::string>{"--fault=die-on-record"});
        StreamLog streams;
        Bridge bridge(optionsFor(mutter.address(), streams, 500ms));
        EXPECT_EQ(bridge.createDisplay(ipad(false)).failureStage, stage::room);
        EXPECT_EQ(bridge.checkRuntime(), code::connectionLost);
        // With the connection known to be lost, a new creation stops at an earlier stage than the
        // one that met the death.
        EXPECT_EQ(bridge.createDisplay(ipad(false)).failureStage, stage::runtimeOrSize);
        EXPECT_FALSE(bridge.hasDisplays());
    }
    {
        START_FAKE_MUTTER(mutter);
        StreamLog streams;
        Bridge bridge(optionsFor(mutter.address(), streams));
        const auto display = bridge.createDisplay(ipad(false));
        ASSERT_EQ(display.failureStage, stage::none);
        ASSERT_TRUE(mutter.setFault("die-on-apply"));
        ASSERT_EQ(bridge.beginConfiguration(), 0);
        ASSERT_EQ(bridge.configureOrigin(display.displayID, 0, 1080), 0);
        // Arrangement results share one number space with the runtime codes, so a lost connection
        // comes back as such and not as a refusal.
        EXPECT_EQ(bridge.completeConfiguration(false), code::connectionLost);
        const auto changes = bridge.takeDisplayChanges();
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_FALSE(changes[0].online);
        EXPECT_EQ(bridge.beginConfiguration(), code::connectionLost);
        bridge.releaseAllDisplays();  // no Mutter to stop them: nothing breaks
    }
}

TEST(MutterVirtualDisplayBridge, TheManagerTakesItsDisplaysOnlineAndLosesAClosedOne) {
    START_FAKE_MUTTER(mutter);
    StreamLog streams;
    // Tasks run only when the test pumps this runner, so callbacks arrive on the test's thread,
    // inside runUntilIdle or advance.
    ManualTaskRunner mainActor;
    VirtualDisplayManager manager(mainActor,
                                  std::make_unique<Bridge>(optionsFor(mutter.address(), streams)));
    std::vector<ManagedVirtualDisplay> lost;
    manager.onDisplayLost = [&](const ManagedVirtualDisplay& display) { lost.push_back(display); };
    ReceiverDescriptor tablet;
    tablet.id = DeviceID{Uuid(std::array<std::uint8_t, 16>{0, 0, 1, 0})};
    tablet.name = "iPad";
    std::optional<VirtualDisplayCreationResult> result;
    manager.createDisplay(tablet, DisplayMode{2732, 2048, 2.0, 60}, 220,
                          [&](VirtualDisplayCreationResult done) { result = std::move(done); });
    mainActor.runUntilIdle();
    ASSERT_TRUE(result);
    const auto* display = std::get_if<ManagedVirtualDisplay>(&*result);
    ASSERT_TRUE(display) << std::get<VirtualDisplayError>(*result).description();
    EXPECT_EQ(display->displayID, 2u);
    ASSERT_EQ(streams.requests.size(), 1u);
    EXPECT_EQ(streams.requests[0].pixelWidth, 1366u) << "the logical size at scale 1";

    // The reference form of dynamic_cast throws if the manager holds another kind of bridge, so no
    // null check is needed.
    auto& bridge = dynamic_cast<Bridge&>(manager.bridge());
    ASSERT_TRUE(mutter.closeSession(bridge.streamAddress(2)->remoteDesktopSession));
    // Mutter's signal arrives in its own time; the manager looks every 100 ms
    // of virtual time.
    ASSERT_TRUE(test::PrivateSessionBus::waitFor(
        [&] {
            // Two clocks are at work: waitFor spends real time until the signal arrives, and each
            // poll moves virtual time by one interval so that the manager looks again.
            mainActor.advance(VirtualDisplayManager::displayChangeInterval);
            return !lost.empty();
        },
        10s));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].displayID, 2u);
    EXPECT_TRUE(manager.releaseDisplay(tablet.id, 2u)) << "a lost display is still released";

    // Four receivers' displays; a fifth is refused before Mutter is asked.
    std::vector<VirtualDisplayCreationResult> results;
    // The first byte sets the receivers apart; their equal names do not matter. The tablet's
    // display was released above, so identifiers 1 to 4 fill the limit and 5 is turned down, as
    // results[4].
    for (std::uint8_t first = 1; first <= 5; ++first) {
        ReceiverDescriptor other;
        other.id = DeviceID{Uuid(std::array<std::uint8_t, 16>{first, 0, 0, 9})};
        other.name = "iPad";
        manager.createDisplay(
            other, DisplayMode{1366, 1024, 1.0, 60}, 220,
            [&](VirtualDisplayCreationResult done) { results.push_back(std::move(done)); });
        mainActor.runUntilIdle();
    }
    ASSERT_EQ(results.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(std::holds_alternative<ManagedVirtualDisplay>(results[i])) << i;
    ASSERT_TRUE(std::holds_alternative<VirtualDisplayError>(results[4]));
    EXPECT_EQ(std::get<VirtualDisplayError>(results[4]),
              VirtualDisplayError::receiverLimitReached());
    EXPECT_EQ(mutter.sessionCount(), 4u);
    manager.releaseAllDisplays();
    EXPECT_EQ(mutter.sessionCount(), 0u);
}

// A listening socket standing in for the PipeWire daemon's.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies one byte less than the array holds; the structure was zeroed, so the path stays
        // terminated even if it is cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // After a failure the descriptor is reset to -1, so listening() reports it and the
        // destructor does not close the same number twice. A failed socket call ends here too, as
        // bind rejects -1.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ListeningSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

TEST(MutterVirtualDisplayBridge, TheProbeNamesWhatIsMissing) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool pipewire;
        // An empty optional means there is no Mutter on the bus at all; a code means Mutter is
        // there and tells whether it can be used.
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {"usable", {}, true, code::available},
        {"no PipeWire", {}, false, code::interfaceMissing},
        {"no RemoteDesktop", {"--without-remote-desktop"}, true, code::interfaceMissing},
        {"no RecordVirtual", {"--version=2"}, true, code::compositorTooOld},
    };
    for (const Case& c : cases) {
        START_FAKE_MUTTER(mutter, c.arguments);
        // A runtime directory of the test's own keeps a PipeWire socket of the real session from
        // being found.
        const auto runtime = mutter.bus().directory() / "run";
        std::filesystem::create_directories(runtime);
        // Held outside the if, so the socket is still listening when the probe runs and closes at
        // the end of the case.
        std::optional<ListeningSocket> pipewire;
        if (c.pipewire) {
            pipewire.emplace(runtime / "pipewire-0");
            ASSERT_TRUE(pipewire->listening());
        }
        EXPECT_EQ(Bridge::probe(mutter.address(), runtime.string()), c.expected) << c.what;
    }
    test::PrivateSessionBus empty;
    if (empty.address().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("no private bus");
    EXPECT_EQ(Bridge::probe(empty.address(), std::nullopt), std::nullopt)
        << "a bus without Mutter is another compositor's";
}

TEST(MutterVirtualDisplayBridge, TheChoiceTakesMutterAndItsTopologyListsTheComputersMonitors) {
    START_FAKE_MUTTER(mutter);
    const auto runtime = mutter.bus().directory() / "run";
    std::filesystem::create_directories(runtime);
    ListeningSocket pipewire(runtime / "pipewire-0");
    ASSERT_TRUE(pipewire.listening());
    DisplayBackendEnvironment environment;
    environment.waylandDisplay = "wayland-0";
    environment.sessionBus = mutter.address();
    environment.runtimeDirectory = runtime.string();
    // Mutter is probed for real against the private bus, while the probe after it reports nothing
    // found, so the outcome does not depend on the machine's own compositor.
    const DisplayBackendProbes probes{
        nullptr,
        [](const DisplayBackendEnvironment& session) {
            return Bridge::probe(session.sessionBus, session.runtimeDirectory);
        },
        [](const DisplayBackendEnvironment&) { return std::optional<std::int32_t>(); },
        {}};
    using Kind = VirtualDisplayBackendKind;
    using Choice = VirtualDisplayBackendChoice;
    struct Case {
        std::optional<std::string> override;
        bool withMutter;
        Choice expected;
    };
    // Without an override, a missing Mutter changes the kind chosen. With one, the kind stays as
    // asked and the code tells why it cannot work, so a forced backend is not silently swapped for
    // another.
    const Case cases[] = {
        {std::nullopt, true, {Kind::mutter, 0}},
        {std::nullopt, false, {Kind::waylandSession, code::waylandSession}},
        {"mutter", true, {Kind::mutter, 0}},
        {"mutter", false, {Kind::mutter, code::interfaceMissing}},
        {"sway", true, {Kind::sway, code::interfaceMissing}},
        {"x11", true, {Kind::x11, 0, true}},
        {"software", true, {Kind::software, 0}},
    };
    test::PrivateSessionBus empty;
    for (const Case& c : cases) {
        DisplayBackendEnvironment session = environment;
        session.backendOverride = c.override;
        // An empty bus still accepts connections, so this tests a session without Mutter and not
        // one without a bus.
        if (!c.withMutter) session.sessionBus = empty.address();
        EXPECT_EQ(chooseVirtualDisplayBackend(session, probes), c.expected)
            << c.override.value_or("none") << (c.withMutter ? " with Mutter" : " without");
    }

    EXPECT_EQ(makeVirtualDisplayBridge({Kind::mutter, 0}, environment)->checkRuntime(),
              code::interfaceMissing)
        << "without a stream consumer no monitor could appear";
    // A code carried by the choice comes back from checkRuntime unchanged, even with a working
    // Mutter on the bus.
    EXPECT_EQ(makeVirtualDisplayBridge({Kind::mutter, 11}, environment)->checkRuntime(), 11);
    StreamLog streams;
    // optionsFor is not used on this path, so the address is set by hand before the factory can be
    // called.
    streams.address = mutter.address();
    auto bridge = makeVirtualDisplayBridge({Kind::mutter, 0}, environment, streams.factory());
    ASSERT_EQ(bridge->checkRuntime(), 0);
    const auto display = bridge->createDisplay(ipad(false));
    ASSERT_EQ(display.failureStage, stage::none);
    ASSERT_TRUE(mutter.addMonitor("DP-1", 0, 1080, 1920, 1200));

    ManualTaskRunner mainActor;
    // Gets a plain pointer to the bridge, which must therefore outlive it; declared later, the
    // topology is destroyed first. Through the bridge it can tell the host's Meta-1 from DP-1,
    // which alone is listed.
    auto topology = openDisplayTopology(Kind::mutter, environment, mainActor, bridge.get());
    const DisplayTopologyReading reading = topology->read();
    EXPECT_EQ(reading.failureCode, 0);
    EXPECT_EQ(reading.mainDisplayID, Bridge::mainDisplayID);
    EXPECT_EQ(reading.mainDisplayName, "Meta-0");
    EXPECT_EQ(std::pair(reading.mainWidth, reading.mainHeight), std::pair(1920, 1080));
    EXPECT_EQ(reading.others,
              (std::vector<DisplayTopologyMonitor>{
                  {MutterDisplayTopology::firstMonitorID, 0, 1080, 1920, 1200, false}}))
        << "the host's own monitor is left out";

    // A reading after Mutter is gone must carry a failure code, so that callers can tell it from a
    // computer with no other monitors.
    mutter.kill();
    EXPECT_EQ(topology->read().failureCode, code::connectionLost);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
