/*
 * Runs the X11 topology against a private X server and checks what it reads and how often it calls
 * its change handler. The X11 tests change or block the server from outside the topology, then
 * drive a manual task runner until the topology's background looks have delivered their readings,
 * and only then compare the call count. Time moves only when a test advances the runner, so a
 * count taken before that proves nothing. The last test needs no server and checks which topology
 * a backend kind yields.
 */
#include "hostkit/display/x11_display_topology.hpp"

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/linux_virtual_display_selection.hpp"
#include "hostkit/display/software_display_topology.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Where the primary monitor stands in X's own coordinates, as another
// client reads it.
std::optional<int> primaryX(const std::string& display) {
    // xcb_connect returns an object even when it fails, so failure is asked for separately and the
    // disconnect at the end runs on both paths.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::optional<int> x;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // RandR wants the client's version announced before its other requests. The reply itself
        // is of no use here, but it belongs to the caller and must be freed.
        std::free(xcb_randr_query_version_reply(
            connection, xcb_randr_query_version(connection, 1, 6), nullptr));
        xcb_randr_get_monitors_reply_t* reply = xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root, 1), nullptr);
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                // With no connection, no reply or no primary monitor, x stays empty, which a
                // caller can tell from a primary at 0.
                if (it.data->primary) x = it.data->x;
            }
            std::free(reply);
        }
    }
    xcb_disconnect(connection);
    return x;
}

// Members are destroyed in reverse order: the topology goes first, then the server, and the runner
// it was opened with last.
class X11DisplayTopologyTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<test::PrivateRandrXServer>();
        if (server_->display().empty())
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb with xrandr did not start");
        topology_ = X11DisplayTopology::open(server_->display(), mainActor_);
        // calls_ has no lock: the handler is expected on the test's own thread, inside
        // mainActor_.advance().
        topology_->setChangeHandler([this] { ++calls_; });
    }
    // Another client's command, then enough looks that a change is seen
    // whether its events came in time or only the once-a-second look saw it.
    void xrandr(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xrandr");
        ASSERT_TRUE(server_->run(arguments));
        settle();
    }
    // Moves the runner three intervals ahead and lets each look land before the next starts.
    // advance(0s) runs tasks that are due without reaching the next interval. The real wait is
    // bounded at 1000 times 5 ms, about 5 s per interval, so a stuck look ends in a failed check
    // and not a hang.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            mainActor_.advance(1s);
            // The looks run on the topology's thread; their readings come
            // back as tasks of the main actor.
            for (int wait = 0; wait < 1000 && topology_->hasLookInFlight(); ++wait) {
                std::this_thread::sleep_for(5ms);
                mainActor_.advance(0s);
            }
        }
    }

    ManualTaskRunner mainActor_;
    std::unique_ptr<test::PrivateRandrXServer> server_;
    std::shared_ptr<X11DisplayTopology> topology_;
    int calls_ = 0;
};

TEST_F(X11DisplayTopologyTest, EachChangeOfAnotherClientIsOneCallAndReadsRelativeToThePrimary) {
    // Read before the runner has advanced at all: a reading must be there as soon as open()
    // returns.
    DisplayTopologyReading reading = topology_->read();
    ASSERT_EQ(reading.failureCode, 0);
    ASSERT_TRUE(reading.mainDisplayID.has_value());
    EXPECT_EQ(reading.mainDisplayName, "screen");
    EXPECT_EQ(reading.mainWidth, 1280);
    EXPECT_EQ(reading.mainHeight, 800);
    EXPECT_TRUE(reading.others.empty());
    settle();
    EXPECT_EQ(calls_, 0) << "nothing changed";

    // The steps build on each other's monitors, so their order matters. The arguments leave out
    // the program name, which xrandr() puts in front.
    struct Step {
        const char* what;
        std::vector<std::string> arguments;
        std::function<void(const DisplayTopologyReading&)> check;
    };
    // A geometry reads width/mm x height/mm + x + y: SIDE is 1024 by 768 pixels at x 1280, just
    // where the 1280 wide primary ends. "none" ties the monitor to no output.
    const std::vector<Step> steps = {
        {"a monitor added beside the primary",
         {"--setmonitor", "SIDE", "1024/300x768/200+1280+0", "none"},
         [](const DisplayTopologyReading& r) {
             ASSERT_EQ(r.others.size(), 1u);
             EXPECT_EQ(r.others[0].x, 1280);
             EXPECT_EQ(r.others[0].y, 0);
             EXPECT_EQ(r.others[0].width, 1024);
             EXPECT_EQ(r.others[0].height, 768);
             EXPECT_FALSE(r.others[0].mirrors);
         }},
        {"a monitor mirroring the primary",
         {"--setmonitor", "COPY", "1280/300x800/200+0+0", "none"},
         [](const DisplayTopologyReading& r) {
             // COPY covers the primary's exact rectangle while SIDE is still there: two others,
             // one mirror. Counting the mirrors keeps the check free of the order in which they
             // are listed.
             ASSERT_EQ(r.others.size(), 2u);
             int mirrors = 0;
             for (const auto& other : r.others) mirrors += other.mirrors ? 1 : 0;
             EXPECT_EQ(mirrors, 1);
         }},
        {"the side monitor deleted",
         {"--delmonitor", "SIDE"},
         [](const DisplayTopologyReading& r) {
             ASSERT_EQ(r.others.size(), 1u);
             EXPECT_TRUE(r.others[0].mirrors);
         }},
        {"the primary's mode changed",
         {"--output", "screen", "--mode", "quorvel1024x768"},
         [](const DisplayTopologyReading& r) {
             EXPECT_EQ(r.mainWidth, 1024);
             EXPECT_EQ(r.mainHeight, 768);
         }},
    };
    // Making a mode is no change of any monitor.
    ASSERT_TRUE(server_->run({"xrandr", "--newmode", "quorvel1024x768", "60", "1024", "1024",
                              "1024", "1024", "768", "768", "768", "768"}));
    // The last step can select the mode only once it exists and is attached to the output.
    ASSERT_TRUE(server_->run({"xrandr", "--addmode", "screen", "quorvel1024x768"}));
    settle();
    ASSERT_EQ(calls_, 0);
    int expected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        xrandr(step.arguments);
        EXPECT_EQ(calls_, ++expected);
        step.check(topology_->read());
        // Realigns the count so one wrong step does not fail the later ones: had the first step
        // made 2 calls, the second would still be expected to end at 2.
        calls_ = expected;
    }
}

TEST_F(X11DisplayTopologyTest, TheHostsOwnDisplaysAndArrangementsAreNoChange) {
    X11VirtualDisplayBridge bridge(server_->display());
    ASSERT_EQ(bridge.checkRuntime(), 0);
    VirtualDisplayRequest request;
    request.width = 1366;
    request.height = 1024;
    request.modeWidth = 1366;
    request.modeHeight = 1024;
    request.refreshRate = 60;
    request.serialNumber = 7;
    const VirtualDisplayBridge::Creation made =
        bridge.createDisplay(makeVirtualDisplayDescriptor(request));
    ASSERT_NE(made.displayID, 0u) << "stage " << made.failureStage;
    settle();
    // Left of the primary: X shifts the primary right to keep the screen at 0,0.
    ASSERT_EQ(bridge.beginConfiguration(), 0);
    // A display 1366 wide placed at -1366 ends at 0, the primary's left edge.
    ASSERT_EQ(bridge.configureOrigin(made.displayID, -1366, 0), 0);
    ASSERT_EQ(bridge.completeConfiguration(false), 0);
    // Shows that the primary's raw position really moved, so the zero calls below mean the move
    // was recognised, not that nothing happened.
    ASSERT_EQ(primaryX(server_->display()), 1366) << "X moved the primary itself";
    settle();
    const DisplayTopologyReading arranged = topology_->read();
    EXPECT_TRUE(arranged.others.empty());
    EXPECT_EQ(arranged.mainWidth, 1280);
    bridge.releaseDisplay(made.displayID);
    settle();
    // The count was never reset, so this covers creating, arranging and releasing the display.
    EXPECT_EQ(calls_, 0);
}

TEST_F(X11DisplayTopologyTest, AServerGrabbedByAnotherClientHoldsNoReadAndIsNoChange) {
    xcb_connection_t* holder = xcb_connect(server_->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(holder));
    xcb_grab_server(holder);
    // Requests are buffered; waiting for this reply sends the grab and proves the server has
    // handled it before the timing starts.
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));

    // Three reads within 100 ms of real time are possible only if read() answers from a stored
    // reading and never asks the grabbed server.
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        mainActor_.advance(1s);  // each interval asks the thread for a look
        const DisplayTopologyReading reading = topology_->read();
        EXPECT_EQ(reading.failureCode, 0);
        EXPECT_EQ(reading.mainWidth, 1280);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 100ms)
        << "the main actor waited on the server";
    // The looks end at their deadline with no reading: nothing changed.
    for (int wait = 0; wait < 1000 && topology_->hasLookInFlight(); ++wait) {
        std::this_thread::sleep_for(5ms);
        mainActor_.advance(0s);
    }
    EXPECT_FALSE(topology_->hasLookInFlight());
    EXPECT_EQ(calls_, 0);
    EXPECT_EQ(topology_->read().failureCode, 0);
    // Held for long: the looks after the one that timed out send nothing,
    // so the thread never blocks on a socket the server does not read.
    const auto longHold = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; i < 100 && std::chrono::steady_clock::now() < longHold; ++i) {
        mainActor_.advance(1s);
        while (topology_->hasLookInFlight() && std::chrono::steady_clock::now() < longHold) {
            std::this_thread::sleep_for(1ms);
            mainActor_.advance(0s);
        }
    }
    EXPECT_FALSE(topology_->hasLookInFlight()) << "a look blocked on the held server";
    EXPECT_EQ(calls_, 0);

    // The grab has to end first, since xrandr is itself a client and would wait on the held
    // server.
    xcb_ungrab_server(holder);
    xcb_disconnect(holder);
    xrandr({"--setmonitor", "SIDE", "1024/300x768/200+1280+0", "none"});
    EXPECT_EQ(calls_, 1) << "looks go on once the server answers";
}

TEST_F(X11DisplayTopologyTest, ALostServerIsOneCallAndCode13) {
    // The topology outlives its server here and has to find the loss through its own looks.
    server_.reset();  // kills Xvfb
    settle();
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(topology_->read().failureCode, 13);
    EXPECT_TRUE(topology_->read().enumerationFailed());
    settle();
    EXPECT_EQ(calls_, 1) << "a failure that stays is no new change";
}

TEST(DisplayTopologySelection, SoftwareShowsItsMainDisplayAloneAndWaylandIsRefused) {
    ManualTaskRunner mainActor;
    auto software = openDisplayTopology(VirtualDisplayBackendKind::software, {}, mainActor);
    DisplayTopologyReading reading = software->read();
    EXPECT_EQ(reading.failureCode, 0);
    EXPECT_EQ(reading.mainDisplayID, 1u);
    EXPECT_EQ(reading.mainWidth, 1920);
    EXPECT_EQ(reading.mainHeight, 1080);
    EXPECT_EQ(reading.mainDisplayName, SoftwareDisplayTopology::mainDisplayName);
    EXPECT_TRUE(reading.others.empty());
    // A refused backend still yields an object to read; the refusal shows only as the reading's
    // failure code.
    auto wayland = openDisplayTopology(VirtualDisplayBackendKind::waylandSession, {}, mainActor);
    EXPECT_EQ(wayland->read().failureCode, 12);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
