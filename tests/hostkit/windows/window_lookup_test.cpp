/*
 * Checks how WindowLookup turns a directory's windows into counts, focus, applications and
 * candidates for a process. Most tests fill an InProcessWindowDirectory by hand, and since the
 * lookup reads it anew, later changes to the directory show in the next call. The X11 test uses a
 * private Xvfb instead: FakeWindowManager sets properties on one connection and X11WindowDirectory
 * reads them on another. There publish() has to follow the other changes, because its sync() makes
 * the server finish them before the lookup asks.
 */
#include "hostkit/windows/window_lookup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/windows/in_process_window_directory.hpp"
#include "hostkit/windows/x11_window_directory.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Kind = WindowDirectory::Kind;
using Window = InProcessWindowDirectory::Window;

// Defaults give a plain client window with no process and no frame. A kind of nullopt stands for a
// type that could not be read, and client is false for frames and the like, which the tree walk
// looks beneath.
Window win(std::uint32_t id, std::optional<std::int32_t> process = std::nullopt,
           std::optional<Kind> kind = Kind::plain, std::optional<WindowFrame> frame = std::nullopt,
           bool client = true) {
    Window window;
    window.id = id;
    window.process = process;
    window.kind = kind;
    window.frame = frame;
    window.client = client;
    return window;
}

TEST(WindowLookup, CountsOnlyThePlainWindowsOfTheProcessTopmostFirst) {
    InProcessWindowDirectory directory;
    directory.windows = {
        win(10, 42, Kind::other, std::nullopt),  // a dock of the process
        win(11, 42, Kind::plain, std::nullopt),
        win(12, 7, Kind::plain, std::nullopt),             // another process
        win(13, std::nullopt, Kind::plain, std::nullopt),  // no pid
        win(14, 42, std::nullopt, std::nullopt),           // kind unreadable
        win(15, 42, Kind::plain, std::nullopt),
    };
    WindowLookup lookup(directory);
    // Windows 11 and 15 remain: 10 is of another kind, 12 of another process, 13 has no process
    // and 14 no kind.
    EXPECT_EQ(lookup.windowCount(42), 2);
    EXPECT_EQ(lookup.window(42, 0), 11u);
    EXPECT_EQ(lookup.window(42, 1), 15u) << "index 1 skips what is not a window";
    EXPECT_EQ(lookup.window(42, 2), std::nullopt);
    EXPECT_EQ(lookup.window(42, -1), std::nullopt);
    for (std::int32_t pid : {0, -5}) {
        EXPECT_EQ(lookup.windowCount(pid), 0);
        EXPECT_EQ(lookup.focusedWindow(pid), std::nullopt);
    }

    struct Case {
        std::optional<std::uint32_t> active;
        std::optional<std::uint32_t> focused;
    };
    // Window 15 is taken as it is plain and belongs to 42. Window 10 is of the wrong kind, 12
    // belongs to process 7, and the last case has no active window, so the topmost one, 11, stands
    // in.
    for (const Case& c : {Case{15, 15}, Case{10, 11}, Case{12, 11}, Case{std::nullopt, 11}}) {
        directory.active = c.active;
        EXPECT_EQ(lookup.focusedWindow(42), c.focused);
    }
    EXPECT_EQ(lookup.focusedWindow(99), std::nullopt);
}

WindowFrame at(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    return WindowFrame{x, y, width, height, 0, 0, 0, 0};
}

TEST(WindowLookup, ListsLiveApplicationsInClientListOrderOnce) {
    InProcessWindowDirectory directory;
    directory.windows = {
        win(1, 30, Kind::plain, at(0, 0, 200, 200)),
        win(2, 20, Kind::plain, at(0, 0, 200, 200)),
        win(3, 20, Kind::plain, at(0, 0, 200, 200)),
        win(4, 0, Kind::plain, at(0, 0, 200, 200)),
        win(5, -1, Kind::plain, at(0, 0, 200, 200)),
        win(6, 40, Kind::other, at(0, 0, 200, 200)),  // a panel's process only
        win(7, 50, Kind::plain, at(0, 0, 200, 200)),  // quit meanwhile
    };
    // Differs from the order above, so the result shows which one is used. Read along it: 3 gives
    // 20, 7 is dead, 6 is no plain window, 5 and 4 have no valid process, 2 repeats 20, and 1
    // gives 30.
    directory.clients = {3, 7, 6, 5, 4, 2, 1};
    directory.deadProcesses = {50};
    WindowLookup lookup(directory);
    EXPECT_EQ(lookup.applications(), (std::vector<std::int32_t>{20, 30}));

    directory.active = 6;
    EXPECT_EQ(lookup.frontmostApplication(), 40) << "the owner of the active window, any kind";
    directory.active = 4;
    EXPECT_EQ(lookup.frontmostApplication(), std::nullopt);
}

TEST(WindowLookup, CandidatesComeFocusedFirstThenListThenHitsWithoutRepeats) {
    InProcessWindowDirectory directory;
    directory.windows = {
        win(1, 9, Kind::plain, at(1000, 1000, 80, 60)),  // small: never probed
        win(2, 7, Kind::plain, at(0, 0, 500, 400)),      // covers window 3's probes
        win(3, 9, Kind::plain, at(10, 10, 300, 200)),
        win(4, 9, Kind::plain, at(600, 0, 300, 200)),
    };
    directory.active = 4;
    WindowLookup lookup(directory);
    EXPECT_EQ(lookup.windowList(9), (std::vector<std::uint32_t>{1, 3, 4}));
    // Window 3 spans x 10 to 310 and y 10 to 210, wholly inside window 2 above it, so a probe
    // there meets process 7. Window 4 starts at x 600, past window 2's right edge at 500.
    EXPECT_EQ(lookup.hitTestWindows(9), (std::vector<std::uint32_t>{4}))
        << "the small window is not probed, and window 3 lies under another application's";
    // Window 4 has the focus and comes first, the list adds 1 and 3, and the hit on 4 is a repeat.
    EXPECT_EQ(lookup.candidateWindows(9), (std::vector<std::uint32_t>{4, 1, 3}));

    // Only the title bar's right end shows: the last probe finds it.
    directory.windows[1].frame = at(0, 0, 290, 200);
    // Window 2 now ends at x 290 and window 3 at 320, which leaves a strip 30 wide at its upper
    // right.
    directory.windows[2].frame = at(0, 0, 320, 300);
    EXPECT_EQ(lookup.hitTestWindows(9), (std::vector<std::uint32_t>{3, 4}));
}

// A window manager that lists nothing: the client windows lie under frames.
TEST(WindowLookup, TreeWalkFindsClientsUnderFramesWithinItsBounds) {
    InProcessWindowDirectory directory;
    // With no list to go by, the search starts at root: 100 holds frame 101 and client 104, 101
    // holds 102 and 103, and 104 holds 105.
    directory.windowManager = false;
    directory.root = 100;
    Window root = win(100);
    root.client = false;
    Window frame = win(101);
    frame.client = false;
    Window menu = win(102, 9, Kind::other);  // a popup of the application itself
    menu.client = false;
    Window own = win(103, 9, Kind::plain, at(0, 0, 300, 200));
    Window other = win(104, 7, Kind::plain, at(0, 0, 300, 200));
    other.children = {105};  // a client's own window is never entered
    Window inner = win(105, 9, Kind::plain, at(0, 0, 300, 200));
    root.children = {101, 104};
    frame.children = {102, 103};
    directory.windows = {root, frame, menu, own, other, inner};
    WindowLookup lookup(directory);
    EXPECT_EQ(lookup.treeWindows(9), (std::vector<std::uint32_t>{103}));
    EXPECT_EQ(lookup.candidateWindows(9), (std::vector<std::uint32_t>{103}));
    // Client 104 sits directly under the root but 103 under frame 101, so process 9 is missing
    // here though treeWindows() finds its window.
    EXPECT_EQ(lookup.applications(), (std::vector<std::int32_t>{7}))
        << "without a window manager the root's own clients are the applications";

    // Nine levels of frames: the client below the eighth is out of reach.
    directory.windows.clear();
    for (std::uint32_t id = 200; id < 209; ++id) {
        Window level = win(id);
        level.client = false;
        level.children = {id + 1};
        directory.windows.push_back(level);
    }
    directory.windows.push_back(win(209, 9, Kind::plain, at(0, 0, 300, 200)));
    directory.root = 200;
    // Frames 200 to 208 form a chain that ends in client 209. From 200 the client is nine steps
    // down, one too many; from 201 it is eight and found.
    EXPECT_TRUE(lookup.treeWindows(9).empty());
    directory.root = 201;
    EXPECT_EQ(lookup.treeWindows(9), (std::vector<std::uint32_t>{209}));

    // A root with more children than the walk visits.
    Window wide = win(300);
    wide.client = false;
    // Children 301 to 600 are empty frames, which puts 700 in place 301. Its client 701 is two
    // steps below the root, so it is the number of children and not the depth that hides it.
    for (std::uint32_t id = 301; id < 301 + 300; ++id) {
        Window empty = win(id);
        empty.client = false;
        directory.windows.push_back(empty);
        wide.children.push_back(id);
    }
    Window last = win(700);
    last.client = false;
    last.children = {701};
    wide.children.push_back(700);
    directory.windows.push_back(last);
    directory.windows.push_back(win(701, 9, Kind::plain, at(0, 0, 300, 200)));
    directory.windows.push_back(wide);
    directory.root = 300;
    EXPECT_TRUE(lookup.treeWindows(9).empty());
}

// Plays the window manager's part on a private server: publishes the
// stacking list and the active window, and sets each window's properties.
class FakeWindowManager {
public:
    explicit FakeWindowManager(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        // It names itself as window managers do: a window of its own that
        // the root and the window itself point to.
        const xcb_window_t check = createWindow(0, 0);
        set(screen_->root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, 32, {check});
        set(check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, 32, {check});
    }
    // Closing the connection makes the server destroy the windows created on it, so this object
    // has to live as long as the lookups that read them.
    ~FakeWindowManager() { xcb_disconnect(connection_); }

    xcb_window_t createWindow(std::int16_t x, std::int16_t y) {
        xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, x, y, 300, 200,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        return window;
    }
    void destroy(xcb_window_t window) { xcb_destroy_window(connection_, window); }
    // The protocol counts elements of the given format, while values holds 32-bit words: one value
    // makes 1 element at format 32 and 1 * 32 / 8 = 4 at format 8.
    void set(xcb_window_t window, const char* property, xcb_atom_t type, std::uint8_t format,
             std::vector<std::uint32_t> values) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), type,
                            format, static_cast<std::uint32_t>(values.size() * 32 / format),
                            values.data());
    }
    void setType(xcb_window_t window, const char* type) {
        set(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, {atom(type)});
    }
    // Takes the stacking bottom first, as the property is defined, so the last entry is the
    // topmost window. The sync() at the end covers earlier set(), setType() and destroy() calls as
    // well.
    void publish(std::vector<xcb_window_t> bottomToTop, xcb_window_t active) {
        set(screen_->root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, 32, bottomToTop);
        set(screen_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, {active});
        sync();
    }
    // The 0 lets the server create a name it does not know yet. The call waits for a round trip,
    // and the reply is the caller's to free.
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    }
    // The server handles one connection's requests in order, so once this reply is in, those sent
    // before it are done and another connection sees their effect.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
};

TEST(X11WindowDirectory, ReadsEwmhAndIgnoresWhatIsMalformedOrGone) {
    test::PrivateXServer server;
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    FakeWindowManager wm(server.display());
    const std::uint32_t own = 4242, other = 4343;
    xcb_window_t bottom = wm.createWindow(0, 0);
    xcb_window_t dock = wm.createWindow(0, 0);
    xcb_window_t dialog = wm.createWindow(10, 20);
    xcb_window_t foreign = wm.createWindow(0, 0);
    xcb_window_t badPid = wm.createWindow(0, 0);
    xcb_window_t badType = wm.createWindow(0, 0);
    xcb_window_t gone = wm.createWindow(0, 0);
    xcb_window_t top = wm.createWindow(0, 0);
    for (xcb_window_t w : {bottom, dock, dialog, badType, gone, top})
        wm.set(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, {own});
    wm.set(foreign, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, {other});
    wm.set(badPid, "_NET_WM_PID", XCB_ATOM_STRING, 8, {own});  // wrong type and format
    // The type is a plain number instead of an atom, so the kind cannot be read and the window is
    // ruled out. A missing type, as on bottom, still counts as plain.
    wm.set(badType, "_NET_WM_WINDOW_TYPE", XCB_ATOM_CARDINAL, 32, {1});
    wm.setType(dock, "_NET_WM_WINDOW_TYPE_DOCK");
    wm.setType(dialog, "_NET_WM_WINDOW_TYPE_DIALOG");
    wm.setType(top, "_NET_WM_WINDOW_TYPE_NORMAL");
    wm.set(dialog, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, 32, {1, 2, 20, 3});
    wm.destroy(gone);  // still listed: destroyed mid-lookup
    wm.publish({bottom, dock, dialog, foreign, badPid, badType, gone, top}, dock);

    X11WindowDirectory directory(server.display());
    ASSERT_TRUE(directory.isConnected());
    WindowLookup lookup(directory);
    // Of the eight listed, dock, foreign, badPid, badType and gone fall away.
    EXPECT_EQ(lookup.windowCount(own), 3);  // top, dialog, bottom
    EXPECT_EQ(lookup.window(own, 0), top);
    EXPECT_EQ(lookup.window(own, 1), dialog);
    EXPECT_EQ(lookup.window(own, 2), bottom);
    EXPECT_EQ(lookup.windowCount(other), 1);
    // The dock is active but not a window: the topmost window stands in.
    EXPECT_EQ(lookup.focusedWindow(own), top);
    wm.publish({bottom, dock, dialog, foreign, badPid, badType, gone, top}, dialog);
    EXPECT_EQ(lookup.focusedWindow(own), dialog);
    wm.publish({bottom, dock, dialog, foreign, badPid, badType, gone, top}, foreign);
    EXPECT_EQ(lookup.focusedWindow(own), top);

    // A list longer than any desktop has is cut to its topmost windows.
    std::vector<xcb_window_t> flood{bottom};
    // The list ends up one longer than the limit, with bottom as its lowest entry, so the cut
    // drops just that one. Repeated ids still count as separate entries.
    for (std::uint32_t i = 0; i < X11WindowDirectory::maximumWindows; ++i) flood.push_back(top);
    wm.publish(flood, top);
    EXPECT_EQ(directory.windowsTopFirst().size(), X11WindowDirectory::maximumWindows);
    EXPECT_EQ(lookup.window(own, static_cast<int>(X11WindowDirectory::maximumWindows)),
              std::nullopt);
    wm.publish({bottom, dock, dialog, foreign, badPid, badType, gone, top}, dock);

    // The first four numbers are the geometry from createWindow(), the last four the extents in
    // the order left, right, top, bottom.
    EXPECT_EQ(lookup.frame(dialog), (WindowFrame{10, 20, 300, 200, 1, 2, 20, 3}));
    EXPECT_EQ(lookup.frame(gone), std::nullopt);
    EXPECT_EQ(lookup.frame(top)->left, 0u);
}

TEST(X11WindowDirectory, NoServerMeansNoWindows) {
    // A display that cannot be reached still gives a usable object: the lookups answer as if there
    // were no windows.
    X11WindowDirectory directory(std::string(":65001"));
    EXPECT_FALSE(directory.isConnected());
    WindowLookup lookup(directory);
    EXPECT_EQ(lookup.windowCount(1), 0);
    EXPECT_EQ(lookup.focusedWindow(1), std::nullopt);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
