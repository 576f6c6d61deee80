/*
 * Drives the X11 bridge against a private Xorg server with a dummy driver and checks what other
 * programs then see: displays set up on free outputs, the fallback to a bare monitor, recovery
 * after a killed host, and a monitor plugged into an output in use. The fixture holds one server
 * and one state folder per test, and each bridge made in a test is given both. Results are read
 * back through xrandr and xdotool, so the expectations rest on the server and not on the bridge's
 * own account. Comparisons with the starting screen need the displays released, or a new bridge
 * started, beforehand.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hostkit/display/virtual_display_bridge.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_xorg_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Maximum size and mode are the same, so the display has exactly the size asked for. The size in
// millimetres follows from 220 pixels per inch: 1366 pixels are 1366 * 25.4 / 220, about 157.7 mm.
// Two displays alive together are given different serials, hence the parameter.
VirtualDisplayDescriptor descriptorOf(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t serial = 0x1234ABCD) {
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "iPad";
    descriptor.maxPixelsWide = width;
    descriptor.maxPixelsHigh = height;
    descriptor.widthMillimetres = width * 25.4 / 220;
    descriptor.heightMillimetres = height * 25.4 / 220;
    descriptor.serialNumber = serial;
    descriptor.modeWidth = width;
    descriptor.modeHeight = height;
    descriptor.refreshRate = 60;
    return descriptor;
}

// One line of `xrandr --listmonitors`: " 1: QUORVEL-... 1366/155x1024/116+1024+0  DUMMY1".
struct ListedMonitor {
    // Held without the marks xrandr puts in front of it, so that it compares equal to the bridge's
    // monitorName().
    std::string name;
    int width = 0, height = 0, x = 0, y = 0;
    // Stays empty for a monitor that has no output; the test of the monitor form relies on that.
    std::string output;
};

// Parses the text line by line and keeps what matches. The heading with the monitor count fails at
// the first number and drops out, so the size of the result is the number of monitors.
std::vector<ListedMonitor> listMonitors(const test::PrivateXorgServer& server) {
    std::vector<ListedMonitor> monitors;
    std::istringstream lines(server.read({"xrandr", "--listmonitors"}));
    std::string entry;
    while (std::getline(lines, entry)) {
        // The %127s conversions leave one byte of these buffers for the terminating null.
        char name[128] = {}, output[128] = {};
        int index = 0, mmWidth = 0, mmHeight = 0;
        ListedMonitor monitor;
        const int got = std::sscanf(entry.c_str(), " %d: %127s %d/%dx%d/%d+%d+%d %127s", &index,
                                    name, &monitor.width, &mmWidth, &monitor.height, &mmHeight,
                                    &monitor.x, &monitor.y, output);
        // Eight conversions are everything but the output, which a monitor without one does not
        // print; nine include it. Fewer than eight means the line is no monitor entry.
        if (got < 8) continue;
        monitor.name = name;
        // xrandr writes "+" before an automatic monitor and "*" before the primary one, so
        // "+*DUMMY0" becomes "DUMMY0".
        monitor.name.erase(0, monitor.name.find_first_not_of("+*"));
        if (got == 9) monitor.output = output;
        monitors.push_back(monitor);
    }
    return monitors;
}

// Runs xrandr anew for each call, so the answer is the server's state at that moment; nullopt
// means no monitor has exactly this name.
std::optional<ListedMonitor> listedMonitor(const test::PrivateXorgServer& server,
                                           const std::string& name) {
    for (const ListedMonitor& monitor : listMonitors(server))
        if (monitor.name == name) return monitor;
    return std::nullopt;
}

// Where xdotool finds the pointer after moving it to (x, y).
std::pair<int, int> pointerAfterMove(const test::PrivateXorgServer& server, int x, int y) {
    server.run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    const std::string text = server.read({"xdotool", "getmouselocation"});
    // No position on the screen is negative, so (-1, -1) stands for output that could not be read
    // and matches none of the expected places.
    int atX = -1, atY = -1;
    if (std::sscanf(text.c_str(), "x:%d y:%d", &atX, &atY) != 2) return {-1, -1};
    return {atX, atY};
}

// `xrandr` as a person reads it, less what the dummy driver keeps of an
// output once it showed something (it calls it connected and lists its own
// modes for it from then on).
std::string screenLine(const test::PrivateXorgServer& server) {
    // Without a line break find() gives npos and the whole text is returned, an empty one
    // included.
    const std::string text = server.read({"xrandr"});
    return text.substr(0, text.find('\n'));
}

// GoogleTest builds a new fixture for each test, so outputs the dummy driver has come to call
// connected do not carry over into the next one.
class X11FreeOutputDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server_.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(server_.why());
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/quorvel-x11-state-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        state_ = folder;
    }
    void TearDown() override {
        std::error_code ignored;
        // The path is still empty when SetUp stopped early. The error_code overload keeps a failed
        // removal from throwing out of the teardown.
        if (!state_.empty()) std::filesystem::remove_all(state_, ignored);
    }

    // Bridges made in the same test share the state folder, which is how a second one finds the
    // record a killed one left.
    X11VirtualDisplayBridge::Options options(bool freeOutputs = true) const {
        return {server_.display(), freeOutputs, state_};
    }

    test::PrivateXorgServer server_;
    std::filesystem::path state_;
};

TEST_F(X11FreeOutputDisplayTest, TwoDisplaysAreOutputsThePointerEntersAndReleaseRestoresXrandr) {
    // Taken before any bridge exists, since this is what the release has to bring back.
    const std::string screenBefore = screenLine(server_);
    const auto monitorsBefore = listMonitors(server_);
    ASSERT_EQ(monitorsBefore.size(), 1u);
    {
        // The inner scope ends the bridge before the closing comparisons, so they cover its
        // destructor as well as the two releases.
        X11VirtualDisplayBridge bridge(options());
        ASSERT_EQ(bridge.checkRuntime(), 0);
        EXPECT_EQ(bridge.freeOutputNames().size(), 15u);

        const auto first = bridge.createDisplay(descriptorOf(1366, 1024));
        const auto second = bridge.createDisplay(descriptorOf(1280, 800, 0x55667788));
        ASSERT_NE(first.displayID, 0u) << first.failureStage;
        ASSERT_NE(second.displayID, 0u) << second.failureStage;
        EXPECT_EQ(bridge.form(first.displayID), X11VirtualDisplayBridge::Form::freeOutput);
        EXPECT_EQ(bridge.form(second.displayID), X11VirtualDisplayBridge::Form::freeOutput);
        EXPECT_TRUE(bridge.isDisplayOnline(first.displayID));

        // xrandr lists each display as a monitor of its own output, right
        // of the computer's.
        const auto name1 = bridge.monitorName(first.displayID).value();
        const auto name2 = bridge.monitorName(second.displayID).value();
        const auto shown1 = listedMonitor(server_, name1);
        const auto shown2 = listedMonitor(server_, name2);
        ASSERT_TRUE(shown1 && shown2) << server_.read({"xrandr", "--listmonitors"});
        EXPECT_EQ(shown1->output, bridge.outputName(first.displayID).value());
        EXPECT_EQ(shown2->output, bridge.outputName(second.displayID).value());
        EXPECT_NE(shown1->output, shown2->output);
        EXPECT_EQ(shown1->width, 1366);
        // The computer's monitor is 1024 wide, so the first display begins at 1024 and the second
        // at 1024 + 1366 = 2390.
        EXPECT_EQ(shown1->x, 1024);
        EXPECT_EQ(shown2->x, 1024 + 1366);
        const std::string outputs = server_.read({"xrandr"});
        EXPECT_NE(outputs.find(shown1->output + " connected 1366x1024+1024+0"), std::string::npos)
            << outputs;

        // The pointer enters each display and stays where it was put.
        EXPECT_EQ(pointerAfterMove(server_, 1500, 300), std::make_pair(1500, 300));
        // x is 2990, inside the second display's 2390 to 3669, and y 700 is above its lower edge
        // at 800.
        EXPECT_EQ(pointerAfterMove(server_, 1024 + 1366 + 600, 700),
                  std::make_pair(1024 + 1366 + 600, 700));

        // The outputs in use are on record for a start after a crash.
        std::ifstream record(bridge.stateFile().value());
        std::string saved((std::istreambuf_iterator<char>(record)), {});
        EXPECT_NE(saved.find(shown1->output), std::string::npos) << saved;

        bridge.releaseDisplay(first.displayID);
        bridge.releaseDisplay(second.displayID);
    }
    EXPECT_EQ(screenLine(server_), screenBefore);
    const auto monitorsAfter = listMonitors(server_);
    ASSERT_EQ(monitorsAfter.size(), 1u);
    EXPECT_EQ(monitorsAfter[0].name, monitorsBefore[0].name);
    // A monitor list would not show a leftover mode, so the verbose listing is searched for the
    // name prefix.
    EXPECT_EQ(server_.read({"xrandr", "--verbose"}).find("QUORVEL"), std::string::npos)
        << "a mode of ours was left behind";
    // Back at the computer's own monitor, the pointer cannot leave it.
    EXPECT_EQ(pointerAfterMove(server_, 1500, 300).first, 1023);
}

TEST_F(X11FreeOutputDisplayTest, MonitorFormWhereFreeOutputsAreNotWanted) {
    X11VirtualDisplayBridge bridge(options(false));
    const auto made = bridge.createDisplay(descriptorOf(1366, 1024));
    ASSERT_NE(made.displayID, 0u) << made.failureStage;
    EXPECT_EQ(bridge.form(made.displayID), X11VirtualDisplayBridge::Form::monitorOnly);
    const auto shown = listedMonitor(server_, bridge.monitorName(made.displayID).value());
    ASSERT_TRUE(shown);
    // The xrandr line had only eight fields: the monitor is there, but no output belongs to it.
    EXPECT_EQ(shown->output, "");
    // RandR keeps the pointer where CRTCs show something.
    EXPECT_EQ(pointerAfterMove(server_, 1500, 300).first, 1023);
}

// A child process plays the host that dies. It reports over a pipe once its display is up and is
// then killed, so no destructor gets to release anything.
TEST_F(X11FreeOutputDisplayTest, AStartAfterACrashTakesItsOutputsBack) {
    const std::string screenBefore = screenLine(server_);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child holds a copy of the fixture, server included. It may end only by the signal or
    // _exit, as a normal return would run the fixture's teardown in both processes.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        X11VirtualDisplayBridge bridge(options());
        const auto made = bridge.createDisplay(descriptorOf(1366, 1024));
        const char told = made.displayID != 0 ? 'y' : 'n';
        [[maybe_unused]] ssize_t written = ::write(ready[1], &told, 1);
        ::pause();  // killed with its display up
        ::_exit(0);
    }
    ::close(ready[1]);
    char told = 0;
    // Blocks until the child has made its display or failed. The parent closed its own writing end
    // first, so a child that dies early gives end of file, a result of 0, and not an endless wait.
    ASSERT_EQ(::read(ready[0], &told, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(told, 'y');
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(listMonitors(server_).size(), 2u) << "the crashed host's display stays";

    // The constructor alone does the recovery: the checks that follow come before any other call
    // on this bridge.
    X11VirtualDisplayBridge bridge(options());
    EXPECT_EQ(listMonitors(server_).size(), 1u);
    EXPECT_EQ(screenLine(server_), screenBefore);
    EXPECT_EQ(server_.read({"xrandr", "--verbose"}).find("QUORVEL"), std::string::npos);
    // The output it left is free again, though the driver calls it
    // connected now: all 15 can be had.
    EXPECT_EQ(bridge.freeOutputNames().size(), 15u);
    const auto made = bridge.createDisplay(descriptorOf(1366, 1024));
    ASSERT_NE(made.displayID, 0u);
    EXPECT_EQ(bridge.form(made.displayID), X11VirtualDisplayBridge::Form::freeOutput);
}

TEST_F(X11FreeOutputDisplayTest, AMonitorPluggedIntoTheOutputTakesTheDisplay) {
    X11VirtualDisplayBridge bridge(options());
    const auto made = bridge.createDisplay(descriptorOf(1366, 1024));
    ASSERT_NE(made.displayID, 0u);
    // Remembered now because the output has to be recognised again after the display is released.
    const std::string output = bridge.outputName(made.displayID).value();
    // Empties the list of changes, so that whatever shows up in the loop below comes from the
    // probe.
    bridge.takeDisplayChanges();
    // xrandr probes every output, and the dummy driver then calls one with a
    // mode connected: no monitor came for all that.
    server_.read({"xrandr"});
    for (int look = 0; look < 2 * 10; ++look)
        EXPECT_TRUE(bridge.takeDisplayChanges().empty()) << "a probe is no plugged monitor";

    // A monitor tells itself by its EDID: written here on the output as a
    // driver writes it when one is plugged in.
    xcb_connection_t* c = xcb_connect(server_.display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The "current" request returns what the server already knows and probes no output, so the
    // lookup itself does not disturb the test.
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr);
    // 0 is no valid output id, so it marks "not found" for the assertion after the loop.
    xcb_randr_output_t target = 0;
    const auto* ids = xcb_randr_get_screen_resources_current_outputs(resources);
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources); ++i) {
        auto* info = xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, ids[i], resources->config_timestamp), nullptr);
        // The name in the reply has no terminating null; its length comes separately.
        const std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                               xcb_randr_get_output_info_name_length(info));
        if (name == output) target = ids[i];
        std::free(info);
    }
    std::free(resources);
    ASSERT_NE(target, 0u);
    auto* edid = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 4, "EDID"), nullptr);
    std::vector<std::uint8_t> header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // Filled up to 128 bytes, the length of one EDID block and the count passed to the request
    // below.
    header.resize(128, 0x11);
    xcb_randr_change_output_property(c, target, edid->atom, XCB_ATOM_INTEGER, 8,
                                     XCB_PROP_MODE_REPLACE, 128, header.data());
    std::free(edid);
    // The server handles a connection's requests in order, so this reply shows that the property
    // is written before the connection closes.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);

    std::vector<VirtualDisplayChange> changes;
    // The notice reaches the bridge's connection in its own time, so several looks are allowed;
    // the loop stops at the first one that brings something.
    for (int look = 0; look < 20 && changes.empty(); ++look) changes = bridge.takeDisplayChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].displayID, made.displayID);
    EXPECT_FALSE(changes[0].online);
    EXPECT_TRUE(changes[0].takenByMonitor);
    // Once let go, that output is the monitor's, not free any more.
    bridge.releaseDisplay(made.displayID);
    const auto free = bridge.freeOutputNames();
    EXPECT_EQ(std::find(free.begin(), free.end(), output), free.end())
        << server_.read({"xrandr", "--verbose"});
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
