// The X11 capture under a private Xvfb: rectangles drawn with xcb come back
// pixel-exact (with and without MIT-SHM), an unchanged display sends nothing
// until the 0.5 s repeat, a pointer moved there by XTest is not in the picture,
// and a removed display or a vanished server ends the capture.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/video/display_capture_source.hpp"
#include "hostkit/video/xcb_display_capture_backend.hpp"
#include "tests/support/held_x_server.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

constexpr std::uint32_t kDisplay = 3;
constexpr CaptureDisplayGeometry kPlace{100, 50, 320, 240};

// Draws on the server's root window and waits until the server did it.
class Painter {
public:
    explicit Painter(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
    }
    ~Painter() { xcb_disconnect(connection_); }
    void fill(std::uint32_t rgb, int x, int y, int w, int h) {
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
        xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
        xcb_poly_fill_rectangle(connection_, screen_->root, gc_, 1, &r);
        sync();
    }
    void movePointer(int x, int y) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root,
                            static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
        sync();
    }

private:
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_gcontext_t gc_;
};

struct Rig {
    test::PrivateXServer server;
    std::shared_ptr<ManualTaskRunner> queue = std::make_shared<ManualTaskRunner>();
    std::atomic<bool> present{true};
    std::shared_ptr<DisplayCaptureSource> source;
    std::vector<VideoSampleBuffer> frames;
    std::vector<std::string> stops;

    void make(bool sharedMemory) {
        auto backend = std::make_shared<XcbDisplayCaptureBackend>(
            server.display(),
            [this](std::uint32_t id) -> std::optional<CaptureDisplayGeometry> {
                if (id != kDisplay || !present) return std::nullopt;
                return kPlace;
            },
            sharedMemory);
        source = DisplayCaptureSource::create(backend, queue);
        source->onSampleBuffer = [this](VideoSampleBuffer s) { frames.push_back(std::move(s)); };
        source->onStop = [this](std::optional<Failure> failure) {
            stops.push_back(failure ? failure->userText : "");
        };
    }
    // Ticks until a grabbed frame or a stop arrives. Damage events travel on
    // the capture's own connections and the server answers in real time, so
    // on a loaded machine the queue's clock can pass the 0.5 s idle repeat
    // first: a repeat (the last picture again) is passed over.
    bool nextFrame() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (stops.empty() && std::chrono::steady_clock::now() < deadline) {
            const auto had = frames.size();
            queue->advance(34ms);
            for (std::size_t i = had; i < frames.size(); ++i) {
                if (i == 0 || frames[i].pixels != frames[i - 1].pixels) return true;
            }
            if (frames.size() == had) std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    std::uint32_t pixel(const VideoSampleBuffer& f, int x, int y) const {
        const std::uint8_t* p = f.pixels->data() + static_cast<std::size_t>(y) * f.stride + x * 4;
        return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
};

class XcbCapture : public ::testing::TestWithParam<bool> {};

TEST_P(XcbCapture, RectanglesComeBackPixelExactWithoutThePointer) {
    Rig rig;
    if (rig.server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    Painter painter(rig.server.display());
    painter.fill(0x00ff00, 0, 0, 640, 480);
    rig.make(GetParam());
    rig.source->start(kDisplay, 320, 240, 30, false, false);
    ASSERT_TRUE(rig.nextFrame()) << (rig.stops.empty()
                                         ? ""
                                         : rig.stops[0]);  // the first frame always goes out
    painter.fill(0xff0000, 110, 60, 40, 30);
    painter.fill(0x0000ff, 300, 200, 16, 16);
    painter.fill(0x123456, 0, 0, 50, 50);  // outside the display: no damage of it
    painter.movePointer(kPlace.x + 160, kPlace.y + 120);
    ASSERT_TRUE(rig.nextFrame());
    const auto& f = rig.frames.back();
    ASSERT_EQ(f.width, 320);
    std::size_t wrong = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const int gx = x + kPlace.x, gy = y + kPlace.y;
            std::uint32_t expected = 0x00ff00;
            if (gx >= 110 && gx < 150 && gy >= 60 && gy < 90) expected = 0xff0000;
            if (gx >= 300 && gx < 316 && gy >= 200 && gy < 216) expected = 0x0000ff;
            wrong += rig.pixel(f, x, y) != expected;
        }
    }
    EXPECT_EQ(wrong, 0u);
    // Nothing changes: no frame until the repeat at 0.5 s.
    const auto count = rig.frames.size();
    rig.queue->advance(450ms);
    EXPECT_EQ(rig.frames.size(), count);
    rig.queue->advance(100ms);
    EXPECT_EQ(rig.frames.size(), count + 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, XcbCapture, ::testing::Bool(), [](const auto& info) {
    return info.param ? "SharedMemory" : "PlainGetImage";
});

// Another client holds the server: the capture's ticks (on a thread of the
// shared I/O pool in the host) return all along, as the capture sends
// nothing more once a round trip went unanswered, and the picture changed
// meanwhile comes once the server answers again.
TEST(XcbCaptureHeld, TicksReturnWhileAnotherClientHoldsTheServer) {
    Rig rig;
    if (rig.server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    Painter painter(rig.server.display());
    painter.fill(0x00ff00, 0, 0, 640, 480);
    rig.make(true);
    rig.source->start(kDisplay, 320, 240, 30, false, false);
    ASSERT_TRUE(rig.nextFrame());
    {
        test::HeldXServer holder(rig.server.display());
        ASSERT_TRUE(holder.held());
        EXPECT_TRUE(holder.returnsWhileHeld(
            [&] {
                for (int i = 0; i < 300; ++i) rig.queue->advance(34ms);
            },
            20s))
            << "a tick blocked on the held server";
    }
    EXPECT_TRUE(rig.stops.empty());
    painter.fill(0xff0000, 0, 0, 640, 480);
    bool red = false;
    for (int i = 0; i < 20 && !red; ++i) {
        ASSERT_TRUE(rig.nextFrame());
        red = rig.pixel(rig.frames.back(), 10, 10) == 0xff0000;
    }
    EXPECT_TRUE(red);
}

TEST(XcbCaptureEnds, RemovedDisplayAndVanishedServer) {
    Rig rig;
    if (rig.server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    rig.make(true);
    rig.present = false;
    try {
        rig.source->start(kDisplay, 320, 240, 30, false, false);
        FAIL();
    } catch (const DisplayCaptureError& error) {
        EXPECT_EQ(error.errorCase(), DisplayCaptureErrorCase::displayNotFound);
    }
    rig.present = true;
    rig.source->start(kDisplay, 320, 240, 30, false, false);
    ASSERT_TRUE(rig.nextFrame());
    rig.present = false;
    rig.nextFrame();
    EXPECT_EQ(rig.stops.size(), 1u);
    rig.present = true;
    rig.stops.clear();
    rig.source->start(kDisplay, 320, 240, 30, false, false);
    ASSERT_TRUE(rig.nextFrame());
    rig.server.terminate();
    rig.nextFrame();
    EXPECT_EQ(rig.stops.size(), 1u);
    EXPECT_FALSE(rig.source->activeSettings());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
