/*
 * Runs X11WindowDirectory and WindowLookup against a private X desktop with real client windows,
 * once under openbox and once with no window manager, and finally against a display that cannot be
 * reached. Each desktop test starts the desktop, then its clients, and only then the directory and
 * the lookup that reads through it. Requests such as move and resize return before their effect is
 * certain, so the tests wait in settle() or a bounded poll before they read the result. An empty
 * return from such a request means no error was reported, not that the window changed.
 */
#include "hostkit/windows/x11_window_directory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/runtime/clock.hpp"
#include "hostkit/windows/window_lookup.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_window_desktop.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Client = test::PrivateWindowDesktop::Client;

constexpr std::uint64_t kSettle = 2'000'000'000;  // generous: a loaded machine under ASan

// Waits for the window manager's answers until `done` holds or nothing more
// comes within the bound.
template <typename Done>
bool settle(X11WindowDirectory& directory, std::uint32_t window, const Clock& clock, Done done) {
    // The deadline is fixed once in the clock's nanoseconds, so a stream of unrelated changes
    // cannot stretch the wait.
    const std::uint64_t deadline = clock.uptimeNanoseconds() + kSettle;
    // The condition is tested before waiting, so a change that has already arrived costs no wait.
    while (!done()) {
        // When no change is reported, the condition is read one last time, because the state may
        // hold by now all the same.
        if (!directory.awaitChange(window, deadline)) return done();
    }
    return true;
}

class X11WindowDirectoryDesktop : public ::testing::Test {
protected:
    // Must run before a test touches `desktop`, which is null until then. The clients' positions
    // are chosen for this 1600 x 1000 screen.
    void start(bool withWindowManager) {
        desktop = std::make_unique<test::PrivateWindowDesktop>(
            "1600x1000x24", QUORVEL_INPUT_FIXTURE_EXECUTABLE, withWindowManager);
    }
    std::unique_ptr<test::PrivateWindowDesktop> desktop;
    // The directory is given this clock's address; as a fixture member it outlives the directory,
    // which is local to the test body.
    SystemClock clock;
};

TEST_F(X11WindowDirectoryDesktop, ManagedWindowsUnderOpenbox) {
    start(true);
    if (!desktop->ready()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(desktop->problem);
    const Client editor =
        desktop->start({"--geometry", "400x300+100+100", "--class", "editor.Editor"});
    const Client dialog = desktop->start({"--geometry", "300x200+700+100", "--dialog"});
    const Client maximized = desktop->start({"--geometry", "300x200+100+600", "--maximized"});
    const Client small = desktop->start({"--geometry", "80x60+900+600"});
    const Client fixed = desktop->start({"--geometry", "300x200+1200+600", "--fixed-size"});
    // A window id of 0 marks a client that did not come up, so the test stops before any lookup
    // uses it.
    for (const Client& client : {editor, dialog, maximized, small, fixed})
        ASSERT_NE(client.window, 0u) << desktop->problem;

    X11WindowDirectory directory(desktop->display(), &clock);
    ASSERT_TRUE(directory.isReachable());
    EXPECT_TRUE(directory.hasWindowManager());
    WindowLookup lookup(directory);
    EXPECT_EQ(
        lookup.applications(),
        (std::vector<std::int32_t>{editor.pid, dialog.pid, maximized.pid, small.pid, fixed.pid}))
        << "in the order openbox first managed them";
    EXPECT_EQ(directory.classOf(editor.window), (WindowClass{"editor", "Editor"}));
    EXPECT_EQ(directory.kindOf(dialog.window), WindowDirectory::Kind::plain);
    EXPECT_TRUE(directory.statesOf(maximized.window).maximized);

    // Each source of the lookup.
    EXPECT_EQ(lookup.windowList(editor.pid), (std::vector<std::uint32_t>{editor.window}));
    // This client started after the maximized one, and its 300 x 200 area at 1200,600 is still
    // hit.
    EXPECT_EQ(lookup.hitTestWindows(fixed.pid), (std::vector<std::uint32_t>{fixed.window}));
    EXPECT_TRUE(lookup.hitTestWindows(editor.pid).empty()) << "the maximized window covers it";
    EXPECT_TRUE(lookup.hitTestWindows(small.pid).empty()) << "80 x 60 is never probed";
    EXPECT_EQ(lookup.candidateWindows(small.pid), (std::vector<std::uint32_t>{small.window}));
    EXPECT_EQ(lookup.treeWindows(dialog.pid), (std::vector<std::uint32_t>{dialog.window}))
        << "under openbox's frame";

    // The frame includes the title bar openbox draws.
    const auto before = directory.frameOf(editor.window);
    ASSERT_TRUE(before);
    EXPECT_GT(before->top, 0u);

    // Activation: the observer hears of it, and the editor is frontmost.
    std::atomic<std::int32_t> heard{0};
    directory.observeActivations([&](std::int32_t process) { heard = process; });
    // An activation sent before the observer listens could go unheard, and the wait for `heard`
    // would then run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the observer's selection
    directory.activate(editor.window);
    ASSERT_TRUE(settle(directory, editor.window, clock,
                       [&] { return lookup.frontmostApplication() == editor.pid; }));
    // The callback arrives separately from the state that settle() reads, so it gets a bound of
    // its own.
    const auto heardBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard != editor.pid && std::chrono::steady_clock::now() < heardBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(heard, editor.pid);

    // Size, then the frame's top left, through openbox.
    EXPECT_EQ(directory.resize(editor.window, 500, 350), std::nullopt);
    // Width and height are compared without openbox's decorations: 500 x 350 is the size of the
    // client's own area.
    EXPECT_TRUE(settle(directory, editor.window, clock, [&] {
        const auto frame = directory.frameOf(editor.window);
        return frame && frame->width == 500 && frame->height == 350;
    }));
    EXPECT_EQ(directory.move(editor.window, 640, 120), std::nullopt);
    EXPECT_TRUE(settle(directory, editor.window, clock, [&] {
        const auto frame = directory.frameOf(editor.window);
        return frame && frame->outerX() == 640 && frame->outerY() == 120;
    })) << "north-west gravity places the outer frame";

    // A window that keeps its size answers, and keeps it.
    EXPECT_EQ(directory.resize(fixed.window, 600, 400), std::nullopt);
    // The condition never holds, so this waits until no further change comes within the bound,
    // which gives an unwanted resize time to show. The result is false by design and is not
    // checked.
    settle(directory, fixed.window, clock, [] { return false; });
    EXPECT_EQ(directory.frameOf(fixed.window)->width, 300u);

    // Maximized: openbox moves it only once that state is gone.
    EXPECT_EQ(directory.removeStates(maximized.window, directory.statesOf(maximized.window)),
              std::nullopt);
    EXPECT_TRUE(settle(directory, maximized.window, clock,
                       [&] { return !directory.statesOf(maximized.window).any(); }));

    // A window that is gone: the server's BadWindow.
    desktop->kill(dialog);
    // Killing the client does not remove its window at once: the server destroys it after the
    // connection closes. The requests below need it gone, or they could still succeed.
    const auto goneBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (directory.frameOf(dialog.window) && std::chrono::steady_clock::now() < goneBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(directory.resize(dialog.window, 400, 300), 3);
    EXPECT_EQ(directory.move(dialog.window, 0, 0), 3);
    EXPECT_EQ(directory.frameOf(dialog.window), std::nullopt);
}

TEST_F(X11WindowDirectoryDesktop, WithoutWindowManagerConfiguresAndWalksTheTree) {
    start(false);
    if (!desktop->ready()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(desktop->problem);
    const Client first = desktop->start({"--geometry", "400x300+100+100"});
    const Client second = desktop->start({"--geometry", "300x200+700+100", "--dialog"});
    ASSERT_NE(first.window, 0u);
    ASSERT_NE(second.window, 0u);

    X11WindowDirectory directory(desktop->display(), &clock);
    ASSERT_TRUE(directory.isReachable());
    EXPECT_FALSE(directory.hasWindowManager());
    WindowLookup lookup(directory);
    EXPECT_TRUE(directory.windowsTopFirst().empty());
    EXPECT_EQ(lookup.applications(), (std::vector<std::int32_t>{first.pid, second.pid}));
    EXPECT_EQ(lookup.candidateWindows(second.pid), (std::vector<std::uint32_t>{second.window}))
        << "only the tree walk finds it";

    EXPECT_EQ(directory.resize(first.window, 640, 480), std::nullopt);
    EXPECT_EQ(directory.move(first.window, 900, 400), std::nullopt);
    // One wait covers both requests, since the frame matches only when size and position have both
    // arrived. With no decorations the numbers are exactly those requested.
    EXPECT_TRUE(settle(directory, first.window, clock, [&] {
        return directory.frameOf(first.window) == WindowFrame{900, 400, 640, 480};
    }));
    EXPECT_EQ(directory.move(0x7fffffff, 0, 0), 3) << "BadWindow from the server itself";

    // Another client grabs the server: reads give up after their bound
    // instead of holding the host, and work again once it lets go.
    xcb_connection_t* grabber = xcb_connect(desktop->display().c_str(), nullptr);
    xcb_grab_server(grabber);
    // xcb only buffers the grab. Waiting for this reply forces it out and proves the server has
    // handled it, so the reads below really meet a grabbed server. The reply belongs to the
    // caller, hence the free.
    std::free(xcb_get_input_focus_reply(grabber, xcb_get_input_focus(grabber), nullptr));
    EXPECT_EQ(directory.frameOf(first.window), std::nullopt);
    EXPECT_TRUE(directory.windowsTopFirst().empty());
    xcb_ungrab_server(grabber);
    // Closing the connection also ends a grab its client holds, so the release does not depend on
    // the buffered ungrab being sent.
    xcb_disconnect(grabber);
    // The same directory is read again: a read that gave up must not spoil later ones.
    EXPECT_EQ(directory.frameOf(first.window), (WindowFrame{900, 400, 640, 480}));
}

TEST(X11WindowDirectoryReplies, ANeverAnsweringWaitEndsAtItsDeadline) {
    X11WindowDirectory directory(std::string(":65001"));
    EXPECT_FALSE(directory.isReachable());
    // A deadline of 0 has already passed, so the call has to return without a change.
    EXPECT_FALSE(directory.awaitChange(1, 0));
    // Even with no server the result is empty, so callers must use isReachable() to tell the cases
    // apart.
    EXPECT_EQ(directory.resize(1, 10, 10), std::nullopt);
    EXPECT_TRUE(WindowLookup(directory).applications().empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
