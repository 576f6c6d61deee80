// The X11 pointer under a private Xvfb: XTest motion reaches the source's
// thread with the position, a noted injector position carries the remote
// marker, stop() joins the thread, and no server means no source.
#include "hostkit/input/xcb_pointer_event_source.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <condition_variable>

#include "core/input/cursor_packet.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Each call opens a connection of its own, so the motion comes from a client other than the source
// under test.
void fakeMotion(const std::string& display, int x, int y) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Detail 0 makes the coordinates absolute within the root window; 1 would make them an offset
    // from the pointer.
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    // A round trip: waiting for the reply flushes the queued motion, and the server answers a
    // client's requests in order, so it has read the motion by then. xcb_disconnect alone does not
    // flush.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

TEST(XcbPointerEventSource, XTestMotionAndTheInjectorMark) {
    test::PrivateXServer server;
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    auto marks = std::make_shared<InjectedPointerMotionMarks>();
    XcbPointerEventSource source(server.display(), marks);
    // Guards motions, which the callback fills while the test thread waits.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<PointerMotion> motions;
    ASSERT_TRUE(source.start(
        [&](const PointerMotion& m) {
            std::lock_guard lock(mutex);
            motions.push_back(m);
            arrived.notify_all();
        },
        nullptr));
    // Looks at the newest motion only. The predicate runs before the first wait, so a motion that
    // came earlier still counts.
    auto waitFor = [&](double x, double y) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 20s, [&] {
            return !motions.empty() && motions.back().x == x && motions.back().y == y;
        });
    };
    fakeMotion(server.display(), 123, 45);
    ASSERT_TRUE(waitFor(123, 45));
    EXPECT_EQ(motions.back().userData, 0);
    // Noted before the motion is posted, as the source may report it before fakeMotion returns.
    marks->noteInjectedMotion(300, 200);
    fakeMotion(server.display(), 300, 200);
    ASSERT_TRUE(waitFor(300, 200));
    EXPECT_EQ(motions.back().userData, kRemotePointerEventMarker);
    ASSERT_TRUE(source.currentPosition());
    EXPECT_EQ(source.currentPosition()->x, 300);
    source.stop();
    EXPECT_FALSE(source.isRunning());
    const auto count = motions.size();
    fakeMotion(server.display(), 10, 10);
    // A motion that must not come cannot be waited for, so a late one gets 50 ms to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(motions.size(), count);
}

TEST(XcbPointerEventSource, NoServerNoSource) {
    // Construction succeeds without a server; the failure shows as false from start() and an empty
    // position.
    XcbPointerEventSource source(":31999", nullptr);
    EXPECT_FALSE(source.start([](const PointerMotion&) {}, nullptr));
    EXPECT_FALSE(source.currentPosition());
}

}  // namespace
}  // namespace quorvel
