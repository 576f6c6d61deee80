// The KWin bridge's virtual outputs against the stand-in compositor (KWin
// 5.27 makes none on its headless backend): a display is an output of its
// own with its picture streamed through PipeWire and captured, the pointer
// asked as metadata, arranged through output management (the main display
// moved right when a receiver goes left of it), gone with its release, and a
// host that dies leaves no output; a hiDPI display is an output of twice its
// points at scale 2.
#include "hostkit/display/kwin_virtual_display_bridge.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/pipewire/pipewire_stream_consumer.hpp"
#include "hostkit/video/display_capturing.hpp"
#include "hostkit/video/pipewire_capture_backend.hpp"
#include "tests/support/fake_kwin_compositor.hpp"
#include "tests/support/private_pipewire_daemon.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_session_bus.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace stage = virtual_display_creation_stage;
namespace code = virtual_display_runtime_code;
using namespace std::chrono_literals;
using Bridge = KwinVirtualDisplayBridge;

// Pixels and points are equal, so the output made from this has scale 1; the hiDPI test builds its
// own descriptor.
const VirtualDisplayDescriptor kIpad =
    makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024});

class KwinVirtualDisplayBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The daemon has already tried to start as a member. A skip here also keeps the test body
        // from running, so the tests can use kwin_ without a check.
        if (daemon_.socket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(daemon_.problem());
        socket_ = daemon_.directory() / "kwin-stand-in";
        kwin_ = std::make_unique<test::FakeKwinCompositor>(
            socket_, QUORVEL_PIPEWIRE_PRODUCER_EXECUTABLE, daemon_.socket(), daemon_.directory());
        ASSERT_TRUE(kwin_->ready());
    }

    // Inside the function the local variable hides the method of the same name.
    Bridge::Options options() const {
        Bridge::Options options;
        options.waylandDisplay = socket_.string();
        options.streamFactory = MutterPipeWireDisplayStream::factory(daemon_.socket());
        // The stand-in starts a producer for each stream: slow under load.
        options.nodeTimeout = 90s;
        return options;
    }

    // The result is a copy of the output as it was at the call, so the tests ask again after each
    // change.
    std::optional<test::FakeKwinCompositor::Output> output(const std::string& name) {
        for (const auto& shown : kwin_->outputs())
            if (shown.name == name) return shown;
        return std::nullopt;
    }

    test::PrivatePipeWireDaemon daemon_;
    std::filesystem::path socket_;
    std::unique_ptr<test::FakeKwinCompositor> kwin_;
};

TEST_F(KwinVirtualDisplayBridgeTest, ADisplayIsAStreamedOutputArrangedAndGoneWithItsRelease) {
    EXPECT_EQ(Bridge::probe(socket_.string()), code::available);
    Bridge bridge(options());
    ASSERT_EQ(bridge.checkRuntime(), code::available);
    EXPECT_EQ(bridge.mainOutputName(), "Fake-0");
    const auto display = bridge.createDisplay(kIpad);
    ASSERT_EQ(display.failureStage, stage::none);
    // The identifier is also the number at the end of the output's name, as in Virtual-Quorvel-2.
    EXPECT_EQ(display.displayID, 2u);
    EXPECT_EQ(kwin_->pointerModes(), std::vector<std::uint32_t>{4}) << "the pointer as metadata";
    const std::string name = "Virtual-Quorvel-2";
    EXPECT_TRUE(bridge.ownsOutput(name));
    EXPECT_FALSE(bridge.ownsOutput("Fake-0"));
    EXPECT_TRUE(bridge.isDisplayOnline(display.displayID));
    EXPECT_EQ(bridge.onlineDisplayCount(), 2);
    const auto made = output(name);
    ASSERT_TRUE(made);
    EXPECT_EQ(std::pair(made->pixelWidth, made->pixelHeight), std::pair(1366, 1024));
    // A new display goes to the right of the main one: the main display is 1280 wide, so this one
    // starts at x 1280.
    EXPECT_EQ(bridge.layout(), (Bridge::Layout{0,
                                               0,
                                               {{Bridge::mainDisplayID, "Fake-0", 0, 0, 1280, 800},
                                                {display.displayID, name, 1280, 0, 1366, 1024}}}));

    // Its picture, as the capture takes it from the bridge's consumer.
    auto stream =
        std::dynamic_pointer_cast<MutterPipeWireDisplayStream>(bridge.stream(display.displayID));
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->consumer()->waitUntilStreaming(30s)) << stream->consumer()->closeReason();
    // The backend holds no stream of its own but asks for one by identifier. A null consumer means
    // no such display, which is why opening the next identifier throws. The bridge is held by
    // reference and must outlive the backend.
    PipeWireCaptureBackend capture(
        [&bridge](std::uint32_t displayID) -> std::shared_ptr<PipeWireStreamConsumer> {
            const auto kept =
                std::dynamic_pointer_cast<MutterPipeWireDisplayStream>(bridge.stream(displayID));
            return kept ? kept->consumer() : nullptr;
        });
    EXPECT_EQ(capture.geometry(display.displayID), (CaptureDisplayGeometry{0, 0, 1366, 1024}));
    EXPECT_THROW(capture.open(display.displayID + 1), DisplayCaptureError);
    auto producer = kwin_->producer(name);
    ASSERT_TRUE(producer);
    bool pictured = false;
    // One frame could be sent before the consumer is ready for it, so it is sent again, up to ten
    // times with 3 s of waiting each. Half a minute is thus the most this takes.
    for (int attempt = 0; attempt < 10 && !pictured; ++attempt) {
        ASSERT_TRUE(producer->send("frame 7"));
        pictured = stream->consumer()->waitForFrame(0, 3s);
    }
    ASSERT_TRUE(pictured) << "a picture of the output came";
    auto run = capture.open(display.displayID);
    Bytes grabbed;
    const auto picture = run->grab(true, grabbed);
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(1366, 1024));

    struct Case {
        const char* what;
        std::int32_t x, y;
        std::pair<std::int32_t, std::int32_t> main, ours;  // in KWin's layout
    };
    // The bridge takes positions relative to the main display, while the compositor's layout
    // starts at 0. For the second case x is -1366, so both outputs move right by 1366: the main
    // display lands at 1366,0 and ours at 0,100. The other cases have no negative position and
    // need no shift.
    for (const Case& c : {Case{"below the main display", 0, 800, {0, 0}, {0, 800}},
                          Case{"left of it", -1366, 100, {1366, 0}, {0, 100}},
                          Case{"back right of it", 1280, 0, {0, 0}, {1280, 0}}}) {
        ASSERT_EQ(bridge.beginConfiguration(), 0);
        // The main display is placed at 0,0 each time, so the coordinates of the case are offsets
        // from it.
        ASSERT_EQ(bridge.configureOrigin(Bridge::mainDisplayID, 0, 0), 0);
        ASSERT_EQ(bridge.configureOrigin(display.displayID, c.x, c.y), 0);
        ASSERT_EQ(bridge.completeConfiguration(false), 0) << c.what;
        const auto main = output("Fake-0");
        const auto ours = output(name);
        ASSERT_TRUE(main && ours);
        EXPECT_EQ(std::pair(main->x, main->y), c.main) << c.what;
        EXPECT_EQ(std::pair(ours->x, ours->y), c.ours) << c.what;
        const Bridge::Layout layout = bridge.layout();
        // The layout keeps the shift as its origin and takes it off again: in the left case 0 -
        // 1366 gives back the -1366 that was asked for.
        EXPECT_EQ(std::pair(layout.originX, layout.originY), c.main) << c.what;
        ASSERT_EQ(layout.outputs.size(), 2u);
        EXPECT_EQ(std::pair(layout.outputs[1].x, layout.outputs[1].y), std::pair(c.x, c.y))
            << c.what;
    }
    EXPECT_TRUE(bridge.takeDisplayChanges().empty()) << "the bridge's own arrangements";
    ASSERT_EQ(bridge.beginConfiguration(), 0);
    EXPECT_EQ(bridge.configureOrigin(display.displayID + 5, 0, 0), Bridge::statusUnknownDisplay);
    // An unknown display and a position out of range have different codes. 1 << 30 is 1073741824,
    // which still fits the integer type but is refused. The cancel afterwards drops the
    // arrangement these failures left open.
    EXPECT_EQ(bridge.configureOrigin(display.displayID, 1 << 30, 0), Bridge::statusRefused);
    bridge.cancelConfiguration();

    producer.reset();
    bridge.releaseDisplay(display.displayID);
    // The release does not wait for the compositor, so the output may still be listed for a
    // moment.
    EXPECT_TRUE(test::PrivateSessionBus::waitFor([&] { return !output(name); }, 30s))
        << "closing the stream removes the output";
    EXPECT_FALSE(bridge.hasDisplays());
    // The test's own pointer keeps the stream object alive after the release, so its closing can
    // still be watched.
    EXPECT_TRUE(stream->consumer()->waitUntilClosed(30s));
    EXPECT_ANY_THROW(run->grab(true, grabbed)) << "the capture run ends with the display";
    bridge.releaseDisplay(display.displayID);  // a second release changes nothing

    // Display 2 is gone, yet the next one gets 3, so an identifier kept from before cannot come to
    // mean another display.
    const auto next = bridge.createDisplay(kIpad);
    ASSERT_EQ(next.failureStage, stage::none);
    EXPECT_EQ(next.displayID, 3u) << "identifiers are never reused";
}

TEST_F(KwinVirtualDisplayBridgeTest, AHiDpiDisplayIsAnOutputOfTwiceItsPointsAtScaleTwo) {
    Bridge bridge(options());
    // The first pair is pixels and the last is points: 2732 / 1366 and 2048 / 1024 both give scale
    // 2.
    const auto display = bridge.createDisplay(
        makeVirtualDisplayDescriptor({"iPad", 2732, 2048, 264, true, 9, 60, 1366, 1024}));
    ASSERT_EQ(display.failureStage, stage::none);
    const auto made = output("Virtual-Quorvel-2");
    ASSERT_TRUE(made);
    EXPECT_EQ(std::pair(made->pixelWidth, made->pixelHeight), std::pair(2732, 2048));
    EXPECT_DOUBLE_EQ(made->scale, 2.0);
    const Bridge::Layout layout = bridge.layout();
    ASSERT_EQ(layout.outputs.size(), 2u);
    // The layout counts in points, so this output takes up 1366 by 1024 there. Pixels would leave
    // a neighbour twice as far away.
    EXPECT_EQ(std::pair(layout.outputs[1].width, layout.outputs[1].height), std::pair(1366, 1024));
    EXPECT_EQ(bridge.takeDisplayChanges(), std::vector<VirtualDisplayChange>{});
}

TEST_F(KwinVirtualDisplayBridgeTest, AHostThatDiesLeavesNoOutput) {
    const pid_t child = ::fork();
    // The bridge is built after the fork, so its connections belong to the child alone and close
    // when it ends.
    if (child == 0) {
        Bridge bridge(options());
        // _exit skips destructors, so the bridge gets no chance to tidy up, and the child does not
        // run on into the rest of the test program.
        const bool made = bridge.createDisplay(kIpad).failureStage == stage::none;
        ::_exit(made ? 0 : 1);  // no release
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 proves that the display was really made; without it the next check would pass
    // with nothing to remove.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(test::PrivateSessionBus::waitFor([&] { return kwin_->outputs().size() == 1; }, 30s))
        << "the streams of the host that left ended with it";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
