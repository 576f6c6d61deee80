/*
 * Checks the X11 bridge, alone and under the display manager, against private X servers: placing,
 * arranging and releasing monitors, the monitor registry, held and lost servers, recovery after a
 * crash, and the choice of the software display. Most tests share a fixture that owns a server, a
 * manager with its bridge, and an observer on a connection of its own, so results are read as
 * another client would see them. Manager work runs on a manual task runner and moves only when a
 * test drives it. Changes made by other clients arrive in their own time, so tests wait for them
 * with a bound.
 */
#include "hostkit/display/x11_virtual_display_bridge.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/linux_virtual_display_selection.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/display/x11_monitor_registry.hpp"
#include "tests/support/held_x_server.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// What another client of the server sees, read over its own connection.
class Observer {
public:
    // Position and size in pixels as RandR reports them. Comparison covers every field, so one
    // EXPECT_EQ checks name, place, size and the primary flag together.
    struct Monitor {
        std::string name;
        int x, y, width, height;
        bool primary;
        bool operator==(const Monitor&) const = default;
        // GoogleTest finds this by argument lookup and prints a readable line, such as "screen
        // 1280x800+0+0 primary", when a comparison fails.
        friend void PrintTo(const Monitor& m, std::ostream* out) {
            *out << m.name << " " << m.width << "x" << m.height << "+" << m.x << "+" << m.y
                 << (m.primary ? " primary" : "");
        }
    };

    // Needs a running server, because the setup data is read at once; the fixture checks the
    // display name before it builds an observer.
    explicit Observer(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~Observer() { xcb_disconnect(connection_); }

    // Resizing the screen through RandR resizes the root window, so its geometry is the current
    // screen size.
    std::pair<int, int> screenSize() {
        auto* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr);
        std::pair<int, int> size{geometry->width, geometry->height};
        std::free(geometry);
        return size;
    }
    std::vector<Monitor> monitors() {
        std::vector<Monitor> list;
        // The 1 asks for active monitors only.
        auto* reply = xcb_randr_get_monitors_reply(
            connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr);
        // Entries vary in length, as each is followed by its outputs. They have to be walked with
        // the iterator and cannot be indexed like an array.
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            list.push_back({atomName(it.data->name), it.data->x, it.data->y, it.data->width,
                            it.data->height, it.data->primary != 0});
        }
        std::free(reply);
        // Sorted by name so that two listings compare equal whatever order the server returned
        // them in.
        std::sort(list.begin(), list.end(),
                  [](const Monitor& a, const Monitor& b) { return a.name < b.name; });
        return list;
    }
    std::optional<Monitor> monitor(const std::string& name) {
        for (const Monitor& m : monitors())
            if (m.name == name) return m;
        return std::nullopt;
    }
    // Picks monitors by the "QUORVEL-" prefix, so the server's own "screen" is not counted.
    std::vector<Monitor> ours() {
        std::vector<Monitor> list;
        for (const Monitor& m : monitors())
            if (m.name.rfind("QUORVEL-", 0) == 0) list.push_back(m);
        return list;
    }
    // Removes a monitor as a foreign client would, without the bridge taking part. The name must
    // already exist on the server, since the atom is only looked up and not created.
    void deleteMonitor(const std::string& name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 1, name.size(), name.c_str()), nullptr);
        // Sent as a checked request whose answer is discarded, so an error would neither turn up
        // as an event nor be reported here.
        xcb_discard_reply(
            connection_,
            xcb_randr_delete_monitor_checked(connection_, root_, reply->atom).sequence);
        std::free(reply);
        xcb_aux_sync();
    }
    // Two things can be absent: the name may never have been interned, or it exists as an atom but
    // the root window has no property by it. Both give false.
    bool hasProperty(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 1, std::strlen(name), name), nullptr);
        bool present = reply->atom != XCB_ATOM_NONE;
        if (present) {
            auto* value = xcb_get_property_reply(
                connection_,
                xcb_get_property(connection_, 0, root_, reply->atom, XCB_ATOM_ANY, 0, 16), nullptr);
            // A property that does not exist is answered with type None and not with an error.
            present = value->type != XCB_ATOM_NONE;
            std::free(value);
        }
        std::free(reply);
        return present;
    }
    // Writes any shape of value on the root window, including ones the bridge would not write
    // itself. The atom is created when it is not there yet.
    void setProperty(const char* name, xcb_atom_t type, std::uint8_t format,
                     const std::vector<std::uint8_t>& bytes) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        // The length is counted in units of the format, not in bytes: three bytes at format 8 are
        // 3 units, and eight bytes at format 32 would be 2.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, reply->atom, type, format,
                            static_cast<std::uint32_t>(bytes.size() * 8 / format), bytes.data());
        std::free(reply);
        xcb_aux_sync();
    }

private:
    // A round trip with a harmless request. Requests of one connection are handled in order, so
    // everything sent before has taken effect once the reply is here.
    void xcb_aux_sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    std::string atomName(xcb_atom_t atom) {
        auto* reply =
            xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
        // An atom the server does not know gives no reply but an error; the name is then empty.
        if (reply == nullptr) return {};
        std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        std::free(reply);
        return name;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
};

// Receivers differ in their first id byte, which also leads the monitor name: 0xAB gives
// "QUORVEL-AB000000-". The last byte keeps the id from being all zero even for a first byte of 0.
ReceiverDescriptor receiver(std::uint8_t first) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = first;
    bytes[15] = 1;
    return ReceiverDescriptor{DeviceID{Uuid(bytes)}, "Tablet " + std::to_string(first), {}};
}

const DisplayMode tablet{2732, 2048, 2.0, 60};  // 1366 x 1024 points

// Sets up server, observer and manager for each test. create() goes the whole way through the
// manager, while bridge_ gives direct access to what the manager does not pass on, such as monitor
// names.
class X11VirtualDisplays : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<test::PrivateRandrXServer>();
        if (server_->display().empty())
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb with xrandr did not start");
        observer_ = std::make_unique<Observer>(server_->display());
        makeManager();
    }
    void makeManager() {
        // The old manager and its bridge must be gone before the next bridge connects, or two
        // would look after the same screen and the new one would find displays still in use.
        manager_.reset();
        auto bridge = std::make_unique<X11VirtualDisplayBridge>(server_->display());
        // The manager takes ownership, so this pointer holds only as long as that manager. After
        // manager_.reset() it must not be used until makeManager() has set it again.
        bridge_ = bridge.get();
        manager_ = std::make_unique<VirtualDisplayManager>(mainActor_, std::move(bridge));
    }
    // Makes the manager's asynchronous creation look synchronous. A failure is recorded with its
    // description and a default display returned, so callers that must not go on check the id.
    ManagedVirtualDisplay create(const ReceiverDescriptor& r, const DisplayMode& mode = tablet) {
        std::optional<VirtualDisplayCreationResult> result;
        manager_->createDisplay(
            r, mode, 220, [&](VirtualDisplayCreationResult value) { result = std::move(value); });
        // The callback writes to a local by reference, so the queued work has to be run to its end
        // before this function returns.
        mainActor_.runUntilIdle();
        EXPECT_TRUE(result.has_value());
        if (auto* error = std::get_if<VirtualDisplayError>(&*result)) {
            ADD_FAILURE() << error->description();
            return {};
        }
        return std::get<ManagedVirtualDisplay>(*result);
    }
    // Empty for a display the bridge does not know, which no monitor lookup will match.
    std::string nameOf(const ManagedVirtualDisplay& display) {
        return bridge_->monitorName(display.displayID).value_or("");
    }

    // Members are destroyed from the last to the first: the manager and its bridge go while the
    // server still runs, and the task runner the manager refers to outlives them all.
    ManualTaskRunner mainActor_;
    std::unique_ptr<test::PrivateRandrXServer> server_;
    std::unique_ptr<Observer> observer_;
    X11VirtualDisplayBridge* bridge_ = nullptr;
    std::unique_ptr<VirtualDisplayManager> manager_;
};

TEST_F(X11VirtualDisplays, DisplaysStandRightOfEverythingAndAnyReleaseOrderRestoresTheScreen) {
    // Each list gives the number of displays by its length and the order of their release by its
    // indexes: {1, 3, 0, 2} makes four and releases the second one first.
    const std::vector<std::vector<int>> orders = {
        {0}, {1, 0}, {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}};
    for (const auto& order : orders) {
        std::vector<ManagedVirtualDisplay> displays;
        for (std::size_t i = 0; i < order.size(); ++i)
            displays.push_back(create(receiver(static_cast<std::uint8_t>(i + 1))));
        ASSERT_EQ(observer_->ours().size(), order.size());
        for (std::size_t i = 0; i < displays.size(); ++i) {
            auto monitor = observer_->monitor(nameOf(displays[i]));
            ASSERT_TRUE(monitor.has_value());
            // Each display stands directly right of the one before: with i = 2 it begins at 1280 +
            // 2 * 1366 = 4012, level with the top of the main display.
            EXPECT_EQ(*monitor,
                      (Observer::Monitor{nameOf(displays[i]), 1280 + 1366 * static_cast<int>(i), 0,
                                         1366, 1024, false}));
        }
        // Four displays make the screen 1280 + 4 * 1366 = 6744 wide. The height grows from 800 to
        // 1024 because the displays are taller than the main one.
        EXPECT_EQ(observer_->screenSize(),
                  std::make_pair(1280 + 1366 * static_cast<int>(order.size()), 1024));
        // While displays are up the size to go back to is kept on the server itself, where it
        // outlives the host process; it has to disappear with the last display.
        EXPECT_TRUE(observer_->hasProperty(X11VirtualDisplayBridge::savedScreenProperty));
        for (int index : order) {
            EXPECT_TRUE(manager_->releaseDisplay(displays[index].id, displays[index].displayID));
            EXPECT_FALSE(observer_->monitor(nameOf(displays[index])).has_value());
            // What remains still fits the screen.
            for (const auto& m : observer_->ours())
                EXPECT_LE(m.x + m.width, observer_->screenSize().first);
        }
        EXPECT_EQ(observer_->screenSize(), std::make_pair(1280, 800));
        EXPECT_TRUE(observer_->ours().empty());
        EXPECT_FALSE(observer_->hasProperty(X11VirtualDisplayBridge::savedScreenProperty));
    }
}

TEST_F(X11VirtualDisplays, MainDisplayIsThePrimaryMonitorAndNamesNeverRepeat) {
    VirtualDisplayRuntime::MainDisplay main = manager_->mainDisplay();
    EXPECT_TRUE(main.displayID.has_value());
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(manager_->runtimeCompatibilityCode(), 0);

    ManagedVirtualDisplay first = create(receiver(0xAB));
    std::string firstName = nameOf(first);
    // The name carries the first four id bytes in hexadecimal, here AB 00 00 00, and then a part
    // that differs between displays.
    EXPECT_EQ(firstName.rfind("QUORVEL-AB000000-", 0), 0u) << firstName;
    EXPECT_EQ(firstName.find("Tablet"), std::string::npos) << "no receiver name on the server";
    manager_->releaseAllDisplays();
    ManagedVirtualDisplay second = create(receiver(0xAB));
    EXPECT_NE(second.displayID, first.displayID);
    // The same receiver, but the display id of its earlier display: the release is refused and the
    // present display stays. A late release for an old display must not take down its successor.
    EXPECT_FALSE(manager_->releaseDisplay(second.id, first.displayID));
    EXPECT_TRUE(observer_->monitor(nameOf(second)).has_value());
    manager_->releaseAllDisplays();

    // A new run counts from 1 again but skips every name interned before.
    makeManager();
    // Display ids must differ even across managers, since an id still held elsewhere would
    // otherwise point to another display.
    ManagedVirtualDisplay third = create(receiver(0xAB));
    EXPECT_NE(third.displayID, first.displayID);
    EXPECT_NE(third.displayID, second.displayID);
}

TEST_F(X11VirtualDisplays, NoRoomLeavesTheScreenUnchanged) {
    VirtualDisplayBridge& bridge = manager_->bridge();
    // 6000 wide beside the main display would need 1280 + 6000 = 7280, more than the 6784 the
    // fixture's screen can grow to.
    VirtualDisplayRequest request{"Wide", 6000, 800, 220, false, 9, 60, 6000, 800};
    VirtualDisplayBridge::Creation creation =
        bridge.createDisplay(makeVirtualDisplayDescriptor(request));
    EXPECT_EQ(creation.displayID, 0u);
    EXPECT_EQ(creation.failureStage, 3);
    EXPECT_EQ(observer_->screenSize(), std::make_pair(1280, 800));
    EXPECT_TRUE(observer_->ours().empty());
    // The record of the old size must not be left by a failed creation either, or a later start
    // would take it for the remains of a crash.
    EXPECT_FALSE(observer_->hasProperty(X11VirtualDisplayBridge::savedScreenProperty));
}

// Builds a layout entry for tests in which the name does not matter. Origin and size are in
// points, with the main display at the origin.
DisplayNode node(const DeviceID& id, std::optional<std::uint32_t> displayID, DisplayPoint origin,
                 DisplaySize size, bool primary = false) {
    return DisplayNode{id, displayID, "node", origin, size, primary};
}

TEST_F(X11VirtualDisplays, ArrangementsMoveMonitorsAndCrtcsAndRollBackWhenRefused) {
    // 640 x 288 points: two of them fit above, beside or below the main
    // display within the fixture's 6784 x 1088 screen.
    const DisplayMode small{1280, 576, 2.0, 60};
    // 1280 x 576 pixels at scale 2 are the 640 x 288 points used in the layouts below.
    ManagedVirtualDisplay a = create(receiver(1), small);
    ManagedVirtualDisplay b = create(receiver(2), small);
    std::uint32_t mainID = *manager_->mainDisplay().displayID;
    // Stands for the computer itself; no display is created for this id.
    DeviceID host = receiver(0x70).id;
    auto layout = [&](DisplayPoint at, DisplayPoint bt) {
        return DisplayLayout{{node(host, mainID, {0, 0}, {1280, 800}, true),
                              node(a.id, a.displayID, at, {640, 288}),
                              node(b.id, b.displayID, bt, {640, 288})}};
    };
    // One arrangement: the origins asked for in the layout, where they may be negative, and the
    // places the server should then list, where they may not.
    struct Case {
        const char* what;
        DisplayPoint a, b;
        // The names of first and second are left empty in the table and filled in by the loop, as
        // they are known only once the displays exist.
        Observer::Monitor screen, first, second;
    };
    // The smallest x and y asked for become 0 on the screen and everything shifts by the same
    // amount. With a at x = -640 the main display goes to 640 and b from 1280 to 1920; with both
    // at y = -288 the main display goes down to 288.
    const Case cases[] = {
        {"right and below",
         {1280, 0},
         {0, 800},
         {"screen", 0, 0, 1280, 800, true},
         {"", 1280, 0, 640, 288, false},
         {"", 0, 800, 640, 288, false}},
        // Left of the main display: everything moves right alike.
        {"left and right",
         {-640, 0},
         {1280, 0},
         {"screen", 640, 0, 1280, 800, true},
         {"", 0, 0, 640, 288, false},
         {"", 1920, 0, 640, 288, false}},
        {"above",
         {0, -288},
         {1280, -288},
         {"screen", 0, 288, 1280, 800, true},
         {"", 0, 0, 640, 288, false},
         {"", 1280, 0, 640, 288, false}},
    };
    // The cases follow one another without a release, so each also checks the move away from the
    // arrangement before it.
    for (const Case& c : cases) {
        manager_->applyArrangement(layout(c.a, c.b), false);
        Observer::Monitor first = c.first, second = c.second;
        first.name = nameOf(a);
        second.name = nameOf(b);
        EXPECT_EQ(observer_->monitor("screen"), c.screen) << c.what;
        EXPECT_EQ(observer_->monitor(first.name), first) << c.what;
        EXPECT_EQ(observer_->monitor(second.name), second) << c.what;
        EXPECT_TRUE(bridge_->isDisplayOnline(a.displayID)) << c.what;
    }
    // The state after the last case, to which both refused layouts below must leave the server or
    // return it.
    const auto arranged = observer_->monitors();
    const auto arrangedSize = observer_->screenSize();

    // Past X's coordinates: refused at its origin, nothing moves.
    try {
        manager_->applyArrangement(layout({40000, 0}, {0, 800}), false);
        ADD_FAILURE() << "accepted an origin past the screen maximum";
    } catch (const VirtualDisplayError& error) {
        // The refusal names the step and the display whose origin did not fit.
        EXPECT_EQ(error,
                  VirtualDisplayError::layoutConfigurationFailed("set-origin", a.displayID, 2));
    }
    // Inside X's coordinates but wider than the screen can grow: complete
    // fails and restores.
    try {
        // a would end at 6500 + 640 = 7140, past the 6784 the screen can reach, though each origin
        // by itself is acceptable.
        manager_->applyArrangement(layout({6500, 0}, {0, 800}), false);
        ADD_FAILURE() << "accepted a screen past its maximum";
    } catch (const VirtualDisplayError& error) {
        // No display id here: the screen as a whole did not fit, not one display's origin.
        EXPECT_EQ(error,
                  VirtualDisplayError::layoutConfigurationFailed("complete", std::nullopt, 2));
    }
    EXPECT_EQ(observer_->monitors(), arranged);
    EXPECT_EQ(observer_->screenSize(), arrangedSize);

    manager_->releaseAllDisplays();
    // The last arrangement had pushed the main display down to y = 288, so the release has to move
    // it back as well as shrink the screen.
    EXPECT_EQ(observer_->monitor("screen"), (Observer::Monitor{"screen", 0, 0, 1280, 800, true}));
    EXPECT_EQ(observer_->screenSize(), std::make_pair(1280, 800));
}

TEST_F(X11VirtualDisplays, ALayoutOfTwoDisplaysIsWhatTheServerShows) {
    ManagedVirtualDisplay a = create(receiver(1));
    ManagedVirtualDisplay b = create(receiver(2));
    VirtualDisplayRuntime::MainDisplay main = manager_->mainDisplay();
    DeviceID host = receiver(0x70).id;
    DisplayLayout layout = DisplayLayout::withPrimary(
        DisplayNode{host, main.displayID, "Host", {0, 0}, {1280, 800}, true});
    // Attached at the right edge with 0.5, the display is centred on its neighbour: (800 - 1024) /
    // 2 puts its top at -112.
    layout.attach(DisplayNode{a.id, a.displayID, a.name, {}, {1366, 1024}, false}, host,
                  DisplayEdge::right, 0, 0.5);
    // Attached to a and not to the host; both are equally tall, so b gets the same top of -112.
    layout.attach(DisplayNode{b.id, b.displayID, b.name, {}, {1366, 1024}, false}, a.id,
                  DisplayEdge::right, 0, 0.5);
    // Entry 0 is the host, so entry 1 is a. Checked first so that a wrong layout is not mistaken
    // for a wrong arrangement.
    ASSERT_EQ(layout.displays[1].origin, (DisplayPoint{1280, -112}));
    manager_->applyArrangement(layout, false);
    // Centred beside the taller displays, the main display moves down.
    EXPECT_EQ(observer_->monitor("screen"), (Observer::Monitor{"screen", 0, 112, 1280, 800, true}));
    EXPECT_EQ(observer_->monitor(nameOf(a)),
              (Observer::Monitor{nameOf(a), 1280, 0, 1366, 1024, false}));
    EXPECT_EQ(observer_->monitor(nameOf(b)),
              (Observer::Monitor{nameOf(b), 2646, 0, 1366, 1024, false}));
    // The width is 1280 + 2 * 1366 = 4012. The main display now ends at 112 + 800 = 912, so the
    // taller displays set the height of 1024.
    EXPECT_EQ(observer_->screenSize(), std::make_pair(4012, 1024));

    manager_->releaseAllDisplays();
    EXPECT_EQ(observer_->monitors(),
              (std::vector<Observer::Monitor>{{"screen", 0, 0, 1280, 800, true}}));
    EXPECT_EQ(observer_->screenSize(), std::make_pair(1280, 800));
}

TEST_F(X11VirtualDisplays, AMonitorDeletedBehindTheHostIsOfflineAndTheNextArrangementFails) {
    ManagedVirtualDisplay a = create(receiver(1));
    ManagedVirtualDisplay b = create(receiver(2));
    // The manager still counts a as its display; only the server has lost it.
    observer_->deleteMonitor(nameOf(a));
    EXPECT_FALSE(bridge_->isDisplayOnline(a.displayID));
    EXPECT_TRUE(bridge_->isDisplayOnline(b.displayID));
    std::uint32_t mainID = *manager_->mainDisplay().displayID;
    DisplayLayout layout{{node(receiver(0x70).id, mainID, {0, 0}, {1280, 800}, true),
                          node(a.id, a.displayID, {1280, 0}, {1366, 1024}),
                          node(b.id, b.displayID, {0, 800}, {1366, 1024})}};
    // Taken after the deletion, because the failed arrangement must neither bring a back nor move
    // b.
    const auto before = observer_->monitors();
    EXPECT_THROW(manager_->applyArrangement(layout, false), VirtualDisplayError);
    EXPECT_EQ(observer_->monitors(), before);
    // Without a display id the release goes by the receiver alone. It succeeds although the
    // monitor is gone already, so the manager can forget it.
    EXPECT_TRUE(manager_->releaseDisplay(a.id, std::nullopt));
    // A screen shrunk behind the host clips the monitor: offline.
    ASSERT_TRUE(server_->run({"xrandr", "--fb", "1280x800"}));
    // b begins at or right of x = 1280, so nothing of it is left on a screen 1280 wide, even
    // though RandR still has its monitor.
    EXPECT_FALSE(bridge_->isDisplayOnline(b.displayID));
    EXPECT_TRUE(manager_->releaseDisplay(b.id, std::nullopt));
    EXPECT_TRUE(observer_->ours().empty());
    EXPECT_EQ(observer_->screenSize(), std::make_pair(1280, 800));
}

// What the capture and the pointer are told: a display is found while its
// monitor lies wholly on the screen, at the place RandR lists, and not once
// another client deleted it or shrank the screen under it.
TEST_F(X11VirtualDisplays, TheMonitorRegistryFindsOnlyMonitorsWhollyOnTheScreen) {
    // With an age of zero no listing is kept, so each find sees what the observer or xrandr has
    // just changed.
    X11MonitorRegistry registry(server_->display(), std::chrono::nanoseconds(0));
    ManagedVirtualDisplay a = create(receiver(1));
    ManagedVirtualDisplay b = create(receiver(2));
    const std::uint32_t mainID = *manager_->mainDisplay().displayID;
    EXPECT_EQ(registry.find(mainID), (X11MonitorRectangle{0, 0, 1280, 800}));
    EXPECT_EQ(registry.find(a.displayID), (X11MonitorRectangle{1280, 0, 1366, 1024}));
    EXPECT_EQ(registry.find(b.displayID), (X11MonitorRectangle{2646, 0, 1366, 1024}));
    // An id that no display here was given finds nothing.
    EXPECT_FALSE(registry.find(b.displayID + 1000));

    observer_->deleteMonitor(nameOf(a));
    EXPECT_FALSE(registry.find(a.displayID));
    EXPECT_TRUE(registry.find(b.displayID));
    // b reaches from 2646 to 4012, so a screen 3000 wide cuts it. Partly visible does not count as
    // found.
    ASSERT_TRUE(server_->run({"xrandr", "--fb", "3000x1024"}));
    EXPECT_FALSE(registry.find(b.displayID));
    EXPECT_TRUE(registry.find(mainID));
    manager_->releaseAllDisplays();
}

// A listing kept for a long while still finds a display made after it: the
// capture of a display just created starts at once.
TEST_F(X11VirtualDisplays, TheMonitorRegistryLooksAgainForADisplayMadeSinceItsListing) {
    // An hour is far longer than the test, so age alone cannot be what makes the registry look
    // again.
    X11MonitorRegistry registry(server_->display(), std::chrono::hours(1));
    ManagedVirtualDisplay a = create(receiver(1));
    // This lookup takes the listing that b, made afterwards, is not part of.
    EXPECT_TRUE(registry.find(a.displayID));
    ManagedVirtualDisplay b = create(receiver(2));
    EXPECT_EQ(registry.find(b.displayID), (X11MonitorRectangle{2646, 0, 1366, 1024}));
    // An id still missing after a new look gives nothing; it does not make find() repeat its
    // search without end.
    EXPECT_FALSE(registry.find(b.displayID + 1000));
    manager_->releaseAllDisplays();
}

// The main actor's look at the monitors never waits: it is the last
// listing, and the registry's own thread looks again for the calls after,
// also while another client holds the server.
TEST_F(X11VirtualDisplays, TheMonitorRegistrysLastListingNeverWaitsAndIsLookedAtAgain) {
    X11MonitorRegistry registry(server_->display(), std::chrono::nanoseconds(0));
    ManagedVirtualDisplay a = create(receiver(1));
    EXPECT_FALSE(registry.lastKnown(a.displayID)) << "listed before the display was made";
    // Polls for up to 2000 * 5 ms = 10 seconds, as the registry's thread lists in its own time.
    // The condition is asked once more at the end for the result.
    auto eventually = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    EXPECT_TRUE(eventually([&] { return registry.lastKnown(a.displayID).has_value(); }));
    EXPECT_EQ(registry.lastKnown(a.displayID), (X11MonitorRectangle{1280, 0, 1366, 1024}));
    ASSERT_TRUE(registry.lastKnownMonitors());
    // The main display and a.
    EXPECT_EQ(registry.lastKnownMonitors()->size(), 2u);

    test::HeldXServer holder(server_->display());
    ASSERT_TRUE(holder.held());
    int kept = 0;
    // The calls run while the other client holds the server and have to return within the 20
    // seconds; a single one waiting for the server would use them up.
    EXPECT_TRUE(holder.returnsWhileHeld(
        [&] {
            for (int i = 0; i < 300; ++i) {
                // Adds 1 for each call that still knows the display, so 300 means the listing was
                // never dropped in between.
                kept += registry.lastKnown(a.displayID).has_value();
                // Called only to see that it returns; its answer while the server is held is not
                // checked.
                registry.find(a.displayID);
            }
        },
        std::chrono::seconds(20)))
        << "a look blocked on the held server";
    EXPECT_EQ(kept, 300) << "the listing stands while the server does not answer";
    manager_->releaseAllDisplays();
    // The old listing stands until the registry's thread has made a new one, so the release shows
    // only after a while.
    EXPECT_TRUE(eventually([&] { return !registry.lastKnown(a.displayID); }));
}

// Another client holds the server for long: after the first answer that did
// not come in time the bridge sends nothing until the server answers it, so
// no write of its blocks on a full socket; its calls fail at once, the main
// display and the count stay as last read, and a release asked meanwhile is
// made once the server answers.
TEST_F(X11VirtualDisplays, AServerHeldForLongGetsNoPileOfRequestsAndOwedReleasesFollow) {
    ManagedVirtualDisplay a = create(receiver(1));
    ManagedVirtualDisplay b = create(receiver(2));
    // Read while both displays exist, as the name of a is still needed for the observer after its
    // release.
    const std::string nameOfA = nameOf(a), nameOfB = nameOf(b);
    VirtualDisplayBridge& bridge = manager_->bridge();
    // The answers from before the server is held, which the bridge has to go on giving while it
    // cannot ask again.
    const VirtualDisplayRuntime::MainDisplay main = bridge.mainDisplay();
    const int count = bridge.onlineDisplayCount();
    VirtualDisplayRequest request{"Later", 1366, 1024, 220, false, 9, 60, 1366, 1024};

    test::HeldXServer holder(server_->display());
    ASSERT_TRUE(holder.held());
    int kept = 0;
    VirtualDisplayBridge::Creation creation;
    std::int32_t begun = 0;
    EXPECT_TRUE(holder.returnsWhileHeld(
        [&] {
            // Many rounds, because a bridge that sent a request each time would fill the socket
            // only after a while and then block in a write.
            for (int i = 0; i < 300; ++i) {
                bridge.takeDisplayChanges();
                kept += bridge.mainDisplay() == main && bridge.onlineDisplayCount() == count;
                bridge.isDisplayOnline(b.displayID);
            }
            // These come after the loop, when the bridge already knows that the server does not
            // answer: creating and configuring fail at once, and the release is noted for later.
            creation = bridge.createDisplay(makeVirtualDisplayDescriptor(request));
            bridge.releaseDisplay(a.displayID);
            begun = bridge.beginConfiguration();
        },
        std::chrono::seconds(20)))
        << "a call blocked on the held server";
    EXPECT_EQ(kept, 300);
    EXPECT_EQ(creation.displayID, 0u);
    EXPECT_EQ(begun, virtual_display_runtime_code::connectionLost);

    // The server answers again: the owed release is made by the calls after.
    for (int i = 0; i < 2000 && observer_->monitor(nameOfA); ++i) {
        // This call gives the bridge its chance to notice the server's answer and make the release
        // it owes. The loop ends once a is gone, or after about 10 seconds.
        bridge.takeDisplayChanges();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(observer_->monitor(nameOfA));
    // Only the release that was asked for is made up; b has to survive the hold.
    EXPECT_TRUE(observer_->monitor(nameOfB));
    // The bridge is back at work, and the request that failed during the hold now succeeds.
    EXPECT_NE(bridge.createDisplay(makeVirtualDisplayDescriptor(request)).displayID, 0u);
    manager_->releaseAllDisplays();
    // The display just made came straight from the bridge, so the manager does not know it and its
    // own release leaves it standing.
    bridge.releaseAllDisplays();
    EXPECT_TRUE(observer_->ours().empty());
    EXPECT_EQ(observer_->screenSize(), std::make_pair(1280, 800));
}

TEST_F(X11VirtualDisplays, TheManagerLearnsOfMonitorsDeletedOrClippedBehindIt) {
    // Both callbacks write to one list, so the order of losses and changes is checked along with
    // their number.
    struct Told {
        bool lost;
        DeviceID receiver;
        VirtualDisplayChange change;
    };
    std::vector<Told> told;
    manager_->onDisplayLost = [&](const ManagedVirtualDisplay& display) {
        // A loss brings only the display, so just the id of the change is filled in.
        told.push_back({true, display.id, {display.displayID}});
    };
    manager_->onDisplayChanged = [&](const ManagedVirtualDisplay& display,
                                     const VirtualDisplayChange& change) {
        told.push_back({false, display.id, change});
    };
    // The server's events reach the host's connection in their own time;
    // the manager looks at every turn of its interval.
    auto collectUntil = [&](std::size_t count) {
        // The limit is real time while the manager's interval runs on the manual clock. Each turn
        // advances that clock by one interval, and the server's events arrive in between.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (told.size() < count && std::chrono::steady_clock::now() < giveUp) {
            mainActor_.advance(VirtualDisplayManager::displayChangeInterval);
            std::this_thread::yield();
        }
        // Anything more would be a repeat.
        mainActor_.advance(VirtualDisplayManager::displayChangeInterval * 5);
        return told.size() == count;
    };
    ManagedVirtualDisplay a = create(receiver(1));
    ManagedVirtualDisplay b = create(receiver(2));
    const auto placeOfB = observer_->monitor(nameOf(b));
    ASSERT_TRUE(placeOfB);
    // With a count of 0 the waiting loop is skipped and only the five further intervals run, which
    // must bring nothing.
    ASSERT_TRUE(collectUntil(0)) << "the host's own changes are no news";

    observer_->deleteMonitor(nameOf(a));
    ASSERT_TRUE(collectUntil(1));
    EXPECT_TRUE(told[0].lost);
    EXPECT_EQ(told[0].receiver, a.id);

    // A screen shrunk under b clips it; grown back, b is there again.
    ASSERT_TRUE(server_->run({"xrandr", "--fb", "3000x1024"}));
    // b lies from 2646 to 4012 and is cut at 3000; the monitor still exists, yet the manager is
    // told of a loss.
    ASSERT_TRUE(collectUntil(2));
    EXPECT_TRUE(told[1].lost);
    EXPECT_EQ(told[1].receiver, b.id);
    // Grown back to exactly the lower right corner of b, 4012 x 1024, the smallest screen that
    // holds it whole again.
    ASSERT_TRUE(server_->run(
        {"xrandr", "--fb",
         std::to_string(placeOfB->x + placeOfB->width) + "x" + std::to_string(placeOfB->height)}));
    ASSERT_TRUE(collectUntil(3));
    EXPECT_FALSE(told[2].lost);
    EXPECT_EQ(told[2].receiver, b.id);
    // The change carries the full place and size, the same as before the screen was shrunk.
    EXPECT_EQ(told[2].change, (VirtualDisplayChange{b.displayID, true, placeOfB->x, placeOfB->y,
                                                    static_cast<std::uint32_t>(placeOfB->width),
                                                    static_cast<std::uint32_t>(placeOfB->height)}));

    // Lost displays are still the receivers' to release.
    EXPECT_TRUE(manager_->releaseDisplay(a.id, std::nullopt));
    EXPECT_TRUE(manager_->releaseDisplay(b.id, std::nullopt));
    // The repeated look for changes must end with the last display, or the runner would keep a
    // task for good.
    EXPECT_EQ(mainActor_.pendingTaskCount(), 0u) << "no watch without displays";
    EXPECT_TRUE(observer_->ours().empty());
    EXPECT_EQ(observer_->screenSize(), std::make_pair(1280, 800));
}

TEST_F(X11VirtualDisplays, AStartAfterACrashRemovesStaleMonitorsAndRestoresTheScreen) {
    // Closed before the fork, so that parent and child do not share one connection to the server.
    manager_.reset();
    pid_t child = ::fork();
    if (child == 0) {
        // The host dies with two displays up: no destructor runs.
        X11VirtualDisplayBridge crashing(server_->display());
        for (std::uint8_t i = 1; i <= 2; ++i) {
            VirtualDisplayRequest request{"x", 1366, 1024, 220, false, i, 60, 1366, 1024};
            // Leaves with 1 when a display could not be made, so the parent can tell a failed
            // setup from a failed recovery.
            if (crashing.createDisplay(makeVirtualDisplayDescriptor(request)).displayID == 0)
                ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Only an exit code of 0 shows that both displays were up when the child ended.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(observer_->ours().size(), 2u);
    // Monitors made through RandR outlive the client that made them: 1280 + 2 * 1366 = 4012 is
    // still the width.
    EXPECT_EQ(observer_->screenSize(), std::make_pair(1280 + 2 * 1366, 1024));

    makeManager();
    // Building the new manager's bridge was enough to clean up; no display has been asked for yet.
    EXPECT_TRUE(observer_->ours().empty());
    EXPECT_EQ(observer_->screenSize(), std::make_pair(1280, 800));
    EXPECT_FALSE(observer_->hasProperty(X11VirtualDisplayBridge::savedScreenProperty));

    // Another client's property of the wrong shape is dropped, not trusted.
    observer_->setProperty(X11VirtualDisplayBridge::savedScreenProperty, XCB_ATOM_STRING, 8,
                           {'1', '0', '0'});
    makeManager();
    EXPECT_EQ(observer_->screenSize(), std::make_pair(1280, 800));
    EXPECT_FALSE(observer_->hasProperty(X11VirtualDisplayBridge::savedScreenProperty));
}

// Repeats creation and release through the manager to show that neither monitors, screen size nor
// queued tasks build up over time.
TEST_F(X11VirtualDisplays, AThousandCyclesEndAsTheyBegan) {
    const auto before = observer_->monitors();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        // Scale 1, so the 640 x 480 pixels are also its points.
        ManagedVirtualDisplay display = create(receiver(1), DisplayMode{640, 480, 1.0, 60});
        ASSERT_NE(display.displayID, 0u);
        // Each release is checked at once; otherwise a display left over would only be noticed
        // through later cycles.
        ASSERT_TRUE(manager_->releaseDisplay(display.id, display.displayID));
    }
    EXPECT_EQ(observer_->monitors(), before);
    EXPECT_EQ(observer_->screenSize(), std::make_pair(1280, 800));
    EXPECT_EQ(mainActor_.pendingTaskCount(), 0u);
}

// Waits for `done` to hold, reading the server's events as they come, for
// at most a generous bound.
bool waitForServer(xcb_connection_t* connection, const std::function<bool()>& done) {
    // Measured on the steady clock, so a change of the system time neither shortens nor prolongs
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Sleeps until something arrives or 200 ms have passed, so the condition is asked again
        // even when no event comes. Events are freed unread: conditions have to query the server
        // themselves.
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&fd, 1, 200);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) std::free(event);
        // On a broken connection poll would return at once each time, so waiting ends here instead
        // of spinning until the deadline.
        if (xcb_connection_has_error(connection)) return false;
    }
    return true;
}

TEST_F(X11VirtualDisplays, AWindowManagerMaximisesAWindowOntoTheMonitor) {
    if (::access("/usr/bin/openbox", X_OK) != 0)
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("openbox is not installed");
    ManagedVirtualDisplay display = create(receiver(1));
    const std::string name = nameOf(display);

    // A connection of the test's own, because the window belongs to the client that made it and
    // vanishes when that one disconnects.
    xcb_connection_t* c = xcb_connect(server_->display().c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto atom = [&](const char* text) {
        auto* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(text), text), nullptr);
        xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    };
    // The window is up before the manager starts, which takes over every
    // mapped window as it starts.
    xcb_window_t window = xcb_generate_id(c);
    // Placed at x = 1400, inside the receiver's monitor from 1280 to 2646, since a window is
    // maximised on the monitor it stands on.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 1400, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    xcb_flush(c);

    // The child becomes the window manager. If it cannot be started the child leaves by _exit, so
    // the fixture is not torn down in it.
    pid_t wm = ::fork();
    if (wm == 0) {
        ::setenv("DISPLAY", server_->display().c_str(), 1);
        ::execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A failed assertion returns from the test early, so ending and reaping the window manager and
    // closing the connection are left to a destructor.
    struct Cleanup {
        pid_t wm;
        xcb_connection_t* c;
        ~Cleanup() {
            ::kill(wm, SIGTERM);
            ::waitpid(wm, nullptr, 0);
            xcb_disconnect(c);
        }
    } cleanup{wm, c};
    // Once framed, the window's own coordinates are relative to the frame. Its origin is therefore
    // translated to the root, while width and height come from the geometry. Nothing is returned
    // if either reply is missing.
    auto placement = [&] {
        std::optional<Observer::Monitor> where;
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        auto* position = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr);
        if (geometry && position)
            where = Observer::Monitor{
                "", position->dst_x, position->dst_y, geometry->width, geometry->height, false};
        std::free(geometry);
        std::free(position);
        return where;
    };
    // Reparented into a frame: the manager has it.
    bool managed = waitForServer(c, [&] {
        // The parent is the root at first and the frame after reparenting. A missing reply counts
        // as not yet framed.
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        bool framed = tree != nullptr && tree->parent != screen->root;
        std::free(tree);
        return framed;
    });
    if (!managed) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("openbox did not manage the window");
    // The request a program makes to be maximised after its window is mapped: a _NET_WM_STATE
    // message naming both directions, so that one message is enough.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_WM_STATE");
    message.data.data32[0] = 1;  // add
    message.data.data32[1] = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    message.data.data32[2] = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    // Says that the request comes from an ordinary application.
    message.data.data32[3] = 1;
    // The message is about the window but goes to the root with these masks, which is how it
    // reaches the window manager.
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    // Starting from 300 x 200, both limits are passed only when the window has grown in both
    // directions. The main display's 1280 x 800 would pass too, so which monitor it is gets
    // checked below.
    bool maximised = waitForServer(c, [&] {
        auto where = placement();
        return where && where->width > 1000 && where->height > 700;
    });
    auto where = placement();
    ASSERT_TRUE(maximised);
    ASSERT_TRUE(where.has_value());
    // The window fills the receiver's monitor, not the main display.
    EXPECT_GE(where->x, 1280);
    // The right edge of the monitor is 1280 + 1366 = 2646.
    EXPECT_LE(where->x + where->width, 1280 + 1366);
    EXPECT_LE(where->y + where->height, 1024);
    // Wider than the 1280 of the main display, yet with 66 pixels to spare for the window
    // manager's frame.
    EXPECT_GT(where->width, 1300);
}

TEST(X11VirtualDisplayRuntime, CodesForAMissingOrLostServer) {
    // No server answers at this display number. The same 13 is expected further down from a bridge
    // whose server has gone away.
    EXPECT_EQ(X11VirtualDisplayBridge::probe(std::string(":65000")), 13);
    {
        // A server that can be reached but has no RandR, so its code must differ from that of a
        // missing one.
        test::PrivateXServer withoutRandr("640x480x24", {"-extension", "RANDR"});
        if (withoutRandr.display().empty())
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
        EXPECT_EQ(X11VirtualDisplayBridge::probe(withoutRandr.display()), 10);
        // The bridge can be built all the same; it reports the code when asked, and creation fails
        // at its first stage.
        X11VirtualDisplayBridge bridge(withoutRandr.display());
        EXPECT_EQ(bridge.checkRuntime(), 10);
        VirtualDisplayRequest request{"x", 640, 480, 220, false, 1, 60, 640, 480};
        EXPECT_EQ(bridge.createDisplay(makeVirtualDisplayDescriptor(request)).failureStage, 1);
    }
    auto server = std::make_unique<test::PrivateRandrXServer>();
    if (server->display().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb with xrandr did not start");
    // Shows that the server was usable before it is taken away, so the codes after that come from
    // the loss.
    EXPECT_EQ(X11VirtualDisplayBridge::probe(server->display()), 0);
    X11VirtualDisplayBridge bridge(server->display());
    VirtualDisplayRequest request{"x", 1366, 1024, 220, false, 1, 60, 1366, 1024};
    std::uint32_t id = bridge.createDisplay(makeVirtualDisplayDescriptor(request)).displayID;
    ASSERT_NE(id, 0u);
    server.reset();  // the server goes away behind the host
    EXPECT_EQ(bridge.checkRuntime(), 13);
    EXPECT_FALSE(bridge.isDisplayOnline(id));
    EXPECT_EQ(bridge.createDisplay(makeVirtualDisplayDescriptor(request)).failureStage, 1);
    // Only a failure is asked for here, not a particular code.
    EXPECT_NE(bridge.beginConfiguration(), 0);
    // Nothing can be removed on the server any more, but the bridge still has to forget the
    // display, or hasDisplays() would hold for good.
    bridge.releaseDisplay(id);
    EXPECT_FALSE(bridge.hasDisplays());
}

// A plain Xvfb keeps the screen it started with, so every display would fail
// for want of room: the X11 backend gives way to the software display and
// says why. A server whose screen can grow keeps its X11 backend.
TEST(X11VirtualDisplayRuntime, AScreenThatCannotGrowGivesTheSoftwareDisplayAndSaysWhy) {
    // Its 640 x 480 are both the starting size and the largest one.
    test::PrivateXServer plain("640x480x24");
    if (plain.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    {
        X11VirtualDisplayBridge bridge(plain.display());
        // RandR itself works, so the runtime check passes; the lack of room has to be asked for
        // separately.
        EXPECT_EQ(bridge.checkRuntime(), 0);
        EXPECT_FALSE(bridge.holdsSmallestDisplay());
        // Even 320 wide does not fit beside the main display: 640 + 320 = 960 is more than 640.
        VirtualDisplayRequest smallest{"x", 320, 320, 220, false, 1, 60, 320, 320};
        EXPECT_EQ(bridge.createDisplay(makeVirtualDisplayDescriptor(smallest)).failureStage,
                  virtual_display_creation_stage::room);
    }
    DisplayBackendEnvironment environment;
    environment.display = plain.display();
    // Asks for the X11 backend outright, which shows that the fallback applies to an explicit
    // choice as well.
    environment.backendOverride = "x11";
    // Only the X11 probe is supplied; the other three stay empty.
    const auto kind =
        chooseVirtualDisplayBackend(environment, {X11VirtualDisplayBridge::probe, {}, {}, {}});
    // The choice still says x11, since the probe does not look at the room. The change to the
    // software display happens when the backend is opened.
    ASSERT_EQ(kind.kind, VirtualDisplayBackendKind::x11);
    VirtualDisplayBackend backend = openVirtualDisplayBackend(kind, environment);
    EXPECT_EQ(backend.kind, VirtualDisplayBackendKind::software);
    // The message tells the user that the X server's screen cannot grow past 640×480, so there is
    // no place for an extended display and the software display is used instead.
    EXPECT_EQ(backend.status,
              "X 서버 화면이 최대 640×480보다 넓어지지 않아 확장 화면을 놓을 수 없습니다. "
              "소프트웨어 화면을 대신 사용합니다.");
    ASSERT_TRUE(backend.bridge);
    EXPECT_EQ(backend.bridge->checkRuntime(), 0);
    // The software display reports a main display of its own, not the 640 x 480 of the X server.
    EXPECT_EQ(backend.bridge->mainDisplay(), (VirtualDisplayRuntime::MainDisplay{1u, 1920, 1080}));

    auto server = std::make_unique<test::PrivateRandrXServer>();
    if (server->display().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb with xrandr did not start");
    environment.display = server->display();
    // The same choice is opened again with only the server exchanged, so the different outcome is
    // due to the screen that can grow.
    VirtualDisplayBackend grows = openVirtualDisplayBackend(kind, environment);
    EXPECT_EQ(grows.kind, VirtualDisplayBackendKind::x11);
    // The status is there to explain a fallback, so it is empty when the chosen backend is the one
    // opened.
    EXPECT_TRUE(grows.status.empty());
    ASSERT_TRUE(grows.bridge);
    EXPECT_EQ(grows.bridge->checkRuntime(), 0);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
