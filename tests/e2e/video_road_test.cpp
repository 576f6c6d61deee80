// The shipped hosts' video platform on the real road: the Linux platform's
// captures, encoder and senders under the model's video controller, to the
// simulated receiver on loopback. Over UDP through a relay that loses
// datagrams the receiver rebuilds them; over the simulated USB cable the
// pattern arrives and a pulled cable ends the receiver with the transport's
// error; under a private X server the receiver's RandR monitor is captured,
// a window drawn there shows in the decoded picture, and a monitor that
// another client deletes ends the receiver's connection; under a private sway
// the receiver's headless output is captured through screencopy and its
// background shows in the decoded picture; under a private GNOME session the
// platform's pointer comes from Mutter's streams, a receiver's own move is not
// echoed to it, and the pointer's place on its display reaches its cursor
// records.
#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/platform/linux_video_platform.hpp"
#include "hostkit/display/kwin_virtual_display_bridge.hpp"
#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/sway_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/display/x11_monitor_registry.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "hostkit/input/kwin_fake_input_event_poster.hpp"
#include "hostkit/input/mutter_remote_desktop_input_event_poster.hpp"
#include "hostkit/usb/usbmux_client.hpp"
#include "hostkit/wayland/sway_ipc_client.hpp"
#include "tests/e2e/lossy_relay.hpp"
#include "tests/e2e/video_road_rig.hpp"
#include "tests/hostkit/usb/usbmux_test_support.hpp"
#include "tests/support/fake_kwin_compositor.hpp"
#include "tests/support/private_kwin_session.hpp"
#include "tests/support/private_mutter_session.hpp"
#include "tests/support/private_pipewire_daemon.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_sway_session.hpp"
#include "tests/support/private_x_server.hpp"
#include "tools/receiver-sim/simulated_usbmuxd.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// The software displays as a host without an X server has them: painted by
// the platform, so the pattern's frame index moves by itself.
struct SoftwareRoad {
    // Declaration order matters here: each later member's initializer uses the ones above it, the
    // manager taking the task runner and the platform taking both the runtime and the displays.
    // Destruction runs in reverse, so the platform goes before what it was built on.
    IoRuntime runtime;
    std::shared_ptr<ManualTaskRunner> mainActor = std::make_shared<ManualTaskRunner>();
    VirtualDisplayManager displays{*mainActor, std::make_unique<SoftwareVirtualDisplayBridge>()};
    LinuxVideoPlatform video{runtime, displays, VirtualDisplayBackendKind::software, {}};
};

// What the receiver shows of its own software display: the pattern's frames,
// as far as they were decoded.
std::vector<std::uint32_t> shownFrames(test::VideoRoadRig& rig, std::uint32_t serial) {
    // The list starts empty on each call, so a caller that wants a history over several polls has
    // to keep its own, as showsMovingPattern does.
    std::vector<std::uint32_t> frames;
    rig.watchPictures([&](const LibavcodecVideoDecoder::Picture& picture) {
        // The last argument is the row length in bytes: four bytes a pixel and no padding, so a
        // picture 1366 wide has rows of 5464 bytes.
        const auto reading =
            SoftwareDisplayPattern::read(picture.bgra, static_cast<std::uint32_t>(picture.width),
                                         static_cast<std::uint32_t>(picture.height),
                                         static_cast<std::uint32_t>(picture.width) * 4);
        // A picture in which no pattern can be read gives no reading and is passed over. The
        // serial number keeps out a pattern painted for some other display.
        if (reading && reading->serialNumber == serial) frames.push_back(reading->frameIndex);
    });
    return frames;
}

// Pumps until the receiver has shown `count` distinct frames of the pattern.
bool showsMovingPattern(test::VideoRoadRig& rig, std::size_t count) {
    const std::uint32_t serial = VirtualDisplayManager::serialNumber(rig.id());
    // Kept outside the polled lambda so that frames add up over the polls; one poll alone may
    // bring few or none.
    std::vector<std::uint32_t> seen;
    return rig.pumpUntil([&] {
        for (std::uint32_t frame : shownFrames(rig, serial)) {
            // A capture may deliver the same picture again, and such a repeat must not count as
            // movement: frames 4, 4, 5 add two entries, not three.
            if (std::find(seen.begin(), seen.end(), frame) == seen.end()) seen.push_back(frame);
        }
        return seen.size() >= count;
    });
}

TEST(VideoRoad, ALossyRelayLosesDatagramsAndTheReceiverRebuildsThem) {
    // Declared before the rig, so the runtime, displays and platform outlive the rig that streams
    // from them.
    SoftwareRoad road;
    test::VideoRoadRig rig(road.runtime, road.mainActor,
                           {road.video.streams(), nullptr, std::nullopt, std::nullopt});
    // A fatal assertion inside a helper returns from that helper alone; the wrapper makes it end
    // the test here too. The receiver's port, which the relay needs next, is read after this
    // start.
    ASSERT_NO_FATAL_FAILURE(rig.start());
    // One datagram in 23 never arrives: each loss is one packet of a frame,
    // which the frame's parity rebuilds.
    test::LossyRelay relay(rig.receiver().videoPort(),
                           [](std::size_t index, Bytes datagram) -> std::vector<Bytes> {
                               // Drops indices 11, 34, 57 and so on. An empty list forwards
                               // nothing, a list of one forwards the datagram unchanged. Choosing
                               // by index rather than at random gives every run the same loss
                               // pattern.
                               if (index % 23 == 11) return {};
                               return {std::move(datagram)};
                           });
    ASSERT_EQ(relay.failure(), "");
    // This has to come before the stream starts, so that the sender is aimed at the relay's port
    // and not straight at the receiver's.
    rig.setVideoPort(relay.port());
    ASSERT_TRUE(rig.startAndActivate());
    // The list holds the reasons for which the controller ended the receiver. The message's
    // front() is evaluated only when the assertion fails, which is when the list has an entry.
    ASSERT_TRUE(rig.cleanups.empty()) << rig.cleanups.front();
    EXPECT_EQ(rig.statuses.front(), "연결 중");
    EXPECT_EQ(rig.statuses.back(), "확장 화면 사용 중");
    ASSERT_TRUE(showsMovingPattern(rig, 10));
    // Waited for rather than checked once, since ten small frames may get through before a dropped
    // datagram has been rebuilt. Without this step the test could pass with no loss repaired.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.receiver().counters().recoveredPackets > 0; }));
    // Zero here means that no lost packet reached the decoder as a damaged frame.
    EXPECT_EQ(rig.receiver().counters().decodeErrors, 0u);
    EXPECT_TRUE(rig.cleanups.empty());
}

TEST(VideoRoad, TheUSBCableCarriesTheStreamAndAPulledCableEndsItWithTheTransportError) {
    SoftwareRoad road;
    // The device number and the serial text must be the same in the rig's device and in the
    // daemon's attached device below, since they describe one cable end.
    constexpr std::uint32_t kDevice = 7;
    // Held by pointer so that the test can destroy the daemon in mid-stream, which stands for
    // pulling the cable.
    auto usbmuxd = std::make_unique<SimulatedUSBMuxd>(testing::temporarySocketPath("video-road"));
    auto client = USBMuxClient::create(road.runtime.context(),
                                       road.runtime.makeQueue("app.quorvel.usbmux.client"), 5.0,
                                       usbmuxd->path());
    test::VideoRoadRig rig(
        road.runtime, road.mainActor,
        {road.video.streams(), client, USBMuxDevice{kDevice, "SERIAL", "USB"}, std::nullopt});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    const std::uint16_t port = rig.receiver().videoPort();
    // Set between the two starts: the receiver's port has to be known first, and the device has to
    // be attached before the stream looks for it.
    usbmuxd->setBehavior(SimulatedUSBMuxd::attachedDevice(kDevice, "SERIAL", port, port));
    ASSERT_TRUE(rig.startAndActivate());
    ASSERT_TRUE(rig.cleanups.empty()) << rig.cleanups.front();
    ASSERT_TRUE(showsMovingPattern(rig, 10));
    // The relay test expects losses; here the packets travel through a tunnel that is a byte
    // stream, so none may be missing.
    EXPECT_EQ(rig.receiver().counters().packetsLost, 0u);

    usbmuxd.reset();  // every tunnel of the cable closes
    // The controller learns of the closed tunnels through queued work, so the main actor has to be
    // pumped until the reason shows up.
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.cleanups.empty(); }));
    // rfind with position 0 tests for a prefix. The text after it comes from the transport and is
    // left open.
    EXPECT_EQ(rig.cleanups.front().rfind("영상 전송 오류: ", 0), 0u) << rig.cleanups.front();
}

// A window of one colour, drawn by another client where the monitor lies.
class PaintedWindow {
public:
    PaintedWindow(const std::string& display, const X11MonitorRectangle& where) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        // xcb reads the values in rising order of their mask bits, so the background pixel must
        // stand before override-redirect. Override-redirect keeps a window manager from moving or
        // framing the window, which has to cover the monitor exactly.
        const std::uint32_t values[] = {0x00FF0000u, 1u};  // red, override-redirect
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root,
                          static_cast<std::int16_t>(where.x), static_cast<std::int16_t>(where.y),
                          static_cast<std::uint16_t>(where.width),
                          static_cast<std::uint16_t>(where.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window_);
        // A round trip: requests are handled in order, so once this reply is back the server has
        // dealt with the create and the map. xcb allocates replies with malloc, hence the free.
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    // The server destroys a client's windows when its connection closes, so the red area lasts as
    // long as this object.
    ~PaintedWindow() { xcb_disconnect(connection_); }
    // A copy would close the same connection a second time.
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;

private:
    xcb_connection_t* connection_;
    xcb_window_t window_;
};

// Opens its own connection, so that to the host the deletion comes from a different client. The
// atom names the RandR monitor.
void deleteMonitor(const std::string& display, std::uint32_t atom) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // The checked request could leave an error waiting for its caller; discarding by sequence
    // number tells xcb to drop it.
    xcb_discard_reply(connection,
                      xcb_randr_delete_monitor_checked(connection, root, atom).sequence);
    // Waits until the server has handled the deletion, so that the monitor is gone when the
    // function returns and not still queued at the disconnect.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

TEST(VideoRoad, AnX11MonitorIsCapturedAndOneDeletedBehindTheHostEndsTheReceiver) {
    test::PrivateRandrXServer server;
    if (server.display().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb with xrandr did not start");
    IoRuntime runtime;
    auto mainActor = std::make_shared<ManualTaskRunner>();
    // The bridge, the platform's environment and the test's own registry below are all given the
    // same private display, so they see the same monitors.
    VirtualDisplayManager displays(*mainActor,
                                   std::make_unique<X11VirtualDisplayBridge>(server.display()));
    DisplayBackendEnvironment environment;
    environment.display = server.display();
    LinuxVideoPlatform video(runtime, displays, VirtualDisplayBackendKind::x11, environment);
    ASSERT_TRUE(video.streams().isComplete());
    test::VideoRoadRig rig(runtime, mainActor,
                           {video.streams(), nullptr, std::nullopt, std::nullopt});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    // Joins the display manager to the controller: a monitor the manager finds missing is passed
    // on with the receiver's id and the display's number. The lambda refers to the rig, which is
    // destroyed before the manager, so it is taken off again at the end.
    displays.onDisplayLost = [&](const ManagedVirtualDisplay& display) {
        rig.controller->handleDisplayLost(display.id, display.displayID);
    };

    ASSERT_TRUE(rig.startAndActivate());
    ASSERT_TRUE(rig.cleanups.empty()) << rig.cleanups.front();
    const std::uint32_t displayID = displays.displays().at(rig.id()).displayID;
    // A registry of the test's own, so the platform's bounds are compared with what the X server
    // reports and not with themselves.
    X11MonitorRegistry monitors(server.display(), 0ns);
    const auto where = monitors.find(displayID);
    ASSERT_TRUE(where);
    // The pointer's display bounds are the monitor's.
    const auto bounds = video.cursorDisplayBounds()(displayID);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->x, where->x);
    EXPECT_EQ(bounds->width, where->width);

    PaintedWindow window(server.display(), *where);
    auto redAtCentre = [](const LibavcodecVideoDecoder::Picture& picture) {
        // Byte offset of the middle pixel. For 1366 by 1024 it is (512 * 1366 + 683) * 4 =
        // 2800300. The cast makes the product a size_t rather than an int.
        const std::size_t centre =
            (static_cast<std::size_t>(picture.height / 2) * picture.width + picture.width / 2) * 4;
        const std::uint8_t* pixel = picture.bgra.data() + centre;
        // The bytes lie in the order blue, green, red, alpha, so index 2 is red. The limits are
        // wide because colour conversion and lossy encoding shift pure red a little.
        return pixel[2] > 180 && pixel[1] < 80 && pixel[0] < 80;
    };
    // Latched across pictures and polls: pictures captured before the window was mapped are not
    // red, and one red picture is enough.
    bool red = false;
    ASSERT_TRUE(rig.pumpUntil([&] {
        rig.watchPictures([&](const auto& picture) { red = red || redAtCentre(picture); });
        return red;
    }));
    EXPECT_EQ(rig.receiver().counters().decodeErrors, 0u);

    // On X11 the display's number is the monitor's atom, so it can be handed over as it is.
    deleteMonitor(server.display(), displayID);
    const std::string lost = VideoStreamController::kDisplayLostReason;
    ASSERT_TRUE(rig.pumpUntil([&] {
        // Looks through the whole list, so the test does not depend on this reason being the first
        // one recorded.
        return std::find(rig.cleanups.begin(), rig.cleanups.end(), lost) != rig.cleanups.end();
    }));
    rig.endReceiver();
    ASSERT_TRUE(
        rig.pumpUntil([&] { return !rig.controller->isStreamCleanupInProgress(rig.id()); }));
    // Checked after the cleanup has ended, since the receiver's display is removed in the course
    // of it.
    EXPECT_TRUE(displays.displays().empty());
    displays.onDisplayLost = nullptr;
}

TEST(VideoRoad, ASwayOutputIsCapturedThroughScreencopy) {
    test::PrivateSwaySession sway;
    if (sway.swaySocket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("sway did not start");
    IoRuntime runtime;
    auto mainActor = std::make_shared<ManualTaskRunner>();
    auto owned = std::make_unique<SwayVirtualDisplayBridge>(sway.swaySocket(), std::nullopt);
    // Taken before the pointer is moved into the manager. The move hands over ownership but leaves
    // the object in place, so the reference holds as long as the manager keeps its bridge.
    SwayVirtualDisplayBridge& bridge = *owned;
    VirtualDisplayManager displays(*mainActor, std::move(owned));
    DisplayBackendEnvironment environment;
    environment.waylandDisplay = sway.waylandDisplay();
    environment.swaySocket = sway.swaySocket();
    LinuxVideoPlatform video(runtime, displays, VirtualDisplayBackendKind::sway, environment);
    ASSERT_TRUE(video.capturesDisplays());
    ASSERT_TRUE(video.streams().isComplete());
    // sway draws the pointer into the outputs itself: no pointer source.
    EXPECT_FALSE(video.pointerSource());
    test::VideoRoadRig rig(runtime, mainActor,
                           {video.streams(), nullptr, std::nullopt, std::nullopt});
    ASSERT_NO_FATAL_FAILURE(rig.start());

    ASSERT_TRUE(rig.startAndActivate());
    ASSERT_TRUE(rig.cleanups.empty()) << rig.cleanups.front();
    const auto output = bridge.outputName(displays.displays().at(rig.id()).displayID);
    ASSERT_TRUE(output);
    // swaybg paints the output's background once sway is told.
    ASSERT_TRUE(SwayIpcClient::commandsSucceeded(
        SwayIpcClient(sway.swaySocket())
            .request(SwayIpcClient::MessageType::runCommand,
                     "output " + *output + " bg #e01818 solid_color")));
    // The background e01818 has red 224 and green and blue 24, which leaves a margin to the limits
    // of 180 and 80 after encoding.
    auto redAtCentre = [](const LibavcodecVideoDecoder::Picture& picture) {
        const std::size_t centre =
            (static_cast<std::size_t>(picture.height / 2) * picture.width + picture.width / 2) * 4;
        const std::uint8_t* pixel = picture.bgra.data() + centre;
        return pixel[2] > 180 && pixel[1] < 80 && pixel[0] < 80;
    };
    bool red = false;
    ASSERT_TRUE(rig.pumpUntil([&] {
        rig.watchPictures([&](const auto& picture) { red = red || redAtCentre(picture); });
        return red;
    }));
    EXPECT_EQ(rig.receiver().counters().decodeErrors, 0u);
    rig.endReceiver();
    // The teardown needs the main actor pumped, and the displays and the bridge must still exist
    // while it runs.
    ASSERT_TRUE(
        rig.pumpUntil([&] { return !rig.controller->isStreamCleanupInProgress(rig.id()); }));
}

// What the pipeline sends one receiver.
class RecordedCursorSender final : public CursorPacketSending {
public:
    void start() override {}
    void send(const CursorPacket& packet) override {
        // The pipeline may send from a different thread than the one on which the test reads.
        std::lock_guard lock(mutex_);
        packets_.push_back(packet);
    }
    void stop() override {}
    std::vector<CursorPacket> packets() {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can walk through it while more packets
        // arrive.
        return packets_;
    }

private:
    std::mutex mutex_;
    std::vector<CursorPacket> packets_;
};

TEST(VideoRoad, UnderGnomeThePointerComesFromMuttersStreams) {
    test::PrivateMutterSession mutter;
    if (mutter.busAddress().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private Mutter session did not start");
    IoRuntime runtime;
    auto mainActor = std::make_shared<ManualTaskRunner>();
    MutterVirtualDisplayBridge::Options options;
    options.busAddress = mutter.busAddress();
    // Names the private session's PipeWire socket explicitly, so that the streams do not come from
    // the daemon of the user's own desktop.
    options.streamFactory =
        MutterPipeWireDisplayStream::factory((mutter.runtimeDirectory() / "pipewire-0").string());
    auto owned = std::make_unique<MutterVirtualDisplayBridge>(options);
    MutterVirtualDisplayBridge& bridge = *owned;
    VirtualDisplayManager displays(*mainActor, std::move(owned));
    LinuxVideoPlatform video(runtime, displays, VirtualDisplayBackendKind::mutter, {});
    ASSERT_TRUE(video.pointerSource());
    ASSERT_TRUE(video.inputActivity()) << "head-pointer focus sees the pointer's motion";
    // Made on the bridge directly, without a rig or a video stream: this test is about the pointer
    // and needs just the display.
    const auto made = bridge.createDisplay(
        makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024}));
    ASSERT_EQ(made.failureStage, virtual_display_creation_stage::none) << mutter.log();
    const auto bounds = video.cursorDisplayBounds()(made.displayID);
    ASSERT_TRUE(bounds);
    // The new display begins at x 1920 in the global layout. The positions used below build on
    // that origin.
    EXPECT_EQ(std::tuple(bounds->x, bounds->y, bounds->width, bounds->height),
              std::tuple(1920.0, 0.0, 1366.0, 1024.0));

    auto pipeline = HostCursorPipeline::create(video.pointerSource(), video.cursorDisplayBounds(),
                                               [] { return 1.0; });
    const DeviceID receiver{*Uuid::parse("0A000000-0000-4000-8000-000000000000")};
    auto sender = std::make_shared<RecordedCursorSender>();
    // The size given equals the display's bounds, so a global position becomes a local one by
    // subtracting the origin: 2603 becomes 683.
    pipeline->setEndpoint(receiver, made.displayID, 1366, 1024, sender);
    ASSERT_NO_THROW(pipeline->start());

    // The receiver moves the pointer onto its display: Mutter shows it there,
    // and the pipeline does not send the receiver its own move back.
    MutterRemoteDesktopInputEventPoster poster(bridge,
                                               video.injectedInputSources()->pointerMotionMarks());
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<InputActivity> activities;
    const auto observer = video.inputActivity()->addObserver(
        [&](const InputActivity& activity) {
            {
                // The inner block ends the lock before the notify, so the woken test thread does
                // not run straight into a held mutex.
                std::lock_guard lock(mutex);
                activities.push_back(activity);
            }
            arrived.notify_all();
        },
        [] {});
    ASSERT_TRUE(observer);
    bool seen = false;
    // At most ten tries of up to 3 s each, since a move made before the stream is running may not
    // be reported.
    for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
        // Starts in the middle of the display, at 1920 + 683 = 2603, and goes one pixel left on
        // each try. A repeated move to the same place might cause no report at all.
        const std::int32_t x = 1920 + 683 - attempt;
        ASSERT_TRUE(poster.movePointer({static_cast<double>(x), 512}));
        std::unique_lock lock(mutex);
        // The predicate is checked before the first wait, so a report that arrived between the
        // move and the lock is not missed.
        seen = arrived.wait_for(lock, 3s, [&] {
            return std::any_of(activities.begin(), activities.end(), [&](const auto& activity) {
                // The place must be this try's own, and the poster's marks must have identified
                // the motion as injected.
                return activity.rootX == x && activity.rootY == 512 && activity.isInjected;
            });
        });
    }
    // Removed before the assertion, which may leave the test while the observer still refers to
    // its local variables.
    video.inputActivity()->removeObserver(*observer);
    ASSERT_TRUE(seen) << "Mutter's streams never showed the pointer";
    EXPECT_TRUE(sender->packets().empty()) << "a receiver's own move is not echoed";

    // Once the model restores the computer's pointer there, the receiver
    // gets where it is on its display.
    pipeline->refreshCurrentPointer();
    const auto packets = sender->packets();
    ASSERT_EQ(packets.size(), 1u);
    // The tries may have moved the pointer up to 9 pixels left, from 683 to 674, hence the
    // tolerance of 10. The height never changed, so 1 is enough for it.
    EXPECT_NEAR(packets.front().x, 683, 10);
    EXPECT_NEAR(packets.front().y, 512, 1);
    pipeline->stop();
}

// KWin's road against the stand-in compositor (KWin 5.27's headless backend
// makes no virtual output): the receiver's display is a virtual output whose
// stream the capture takes, the receiver decodes its pictures at the
// display's size, the cursor bounds lie in KWin's layout, and the pointer
// KWin's stream carries as metadata reaches the receiver's cursor records
// as the person's.
TEST(VideoRoad, UnderPlasmaAVirtualOutputIsStreamedWithThePointerBesideIt) {
    test::PrivatePipeWireDaemon daemon;
    if (daemon.socket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(daemon.problem());
    const std::filesystem::path socket = daemon.directory() / "kwin-stand-in";
    test::FakeKwinCompositor kwin(socket, QUORVEL_PIPEWIRE_PRODUCER_EXECUTABLE, daemon.socket(),
                                  daemon.directory());
    ASSERT_TRUE(kwin.ready());
    IoRuntime runtime;
    auto mainActor = std::make_shared<ManualTaskRunner>();
    KwinVirtualDisplayBridge::Options options;
    options.waylandDisplay = socket.string();
    // The factory named for Mutter serves KWin as well: what it is given is just the PipeWire
    // socket to read from.
    options.streamFactory = MutterPipeWireDisplayStream::factory(daemon.socket());
    options.nodeTimeout = 90s;
    VirtualDisplayManager displays(*mainActor, std::make_unique<KwinVirtualDisplayBridge>(options));
    LinuxVideoPlatform video(runtime, displays, VirtualDisplayBackendKind::kwin, {});
    ASSERT_TRUE(video.capturesDisplays());
    ASSERT_TRUE(video.streams().isComplete());
    ASSERT_TRUE(video.pointerSource());
    test::VideoRoadRig rig(runtime, mainActor,
                           {video.streams(), nullptr, std::nullopt, std::nullopt});
    ASSERT_NO_FATAL_FAILURE(rig.start());

    // The stand-in's producers send a picture on each command.
    std::atomic<bool> painting{true};
    // Has to run before the receiver is activated: without commands the producers send no
    // pictures, and activation waits for one to be shown.
    std::thread painter([&] {
        while (painting) {
            // The outputs are listed anew on each pass, since the receiver's output appears during
            // activation, and its producer may come later still.
            for (const auto& output : kwin.outputs())
                if (auto producer = kwin.producer(output.name)) producer->send("frame 7");
            std::this_thread::sleep_for(30ms);
        }
    });
    // A failed assertion returns from the test at once, and destroying a thread that is still
    // joinable ends the process. This guard, declared after the thread, is destroyed first and
    // joins it on every way out.
    struct StopPainting {
        std::atomic<bool>& painting;
        std::thread& painter;
        ~StopPainting() {
            // The flag has to fall before the join, or the loop would never end.
            painting = false;
            painter.join();
        }
    } stop{painting, painter};

    ASSERT_TRUE(rig.startAndActivate());
    ASSERT_TRUE(rig.cleanups.empty()) << rig.cleanups.front();
    const std::uint32_t displayID = displays.displays().at(rig.id()).displayID;
    const auto bounds = video.cursorDisplayBounds()(displayID);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(std::pair(bounds->x, bounds->y), std::pair(1280.0, 0.0)) << "in KWin's layout";
    // Counts over all polls, and only pictures of the display's exact size.
    int pictures = 0;
    ASSERT_TRUE(rig.pumpUntil([&] {
        rig.watchPictures([&](const auto& picture) {
            if (picture.width == static_cast<int>(bounds->width) &&
                picture.height == static_cast<int>(bounds->height))
                ++pictures;
        });
        return pictures >= 3;
    })) << "the receiver decodes the output's pictures";
    EXPECT_EQ(rig.receiver().counters().decodeErrors, 0u);

    // The pointer KWin's stream carries: the person's, at its place on the
    // receiver's display.
    auto pipeline = HostCursorPipeline::create(video.pointerSource(), video.cursorDisplayBounds(),
                                               [] { return 1.0; });
    auto sender = std::make_shared<RecordedCursorSender>();
    pipeline->setEndpoint(rig.id(), displayID, static_cast<std::uint32_t>(bounds->width),
                          static_cast<std::uint32_t>(bounds->height), sender);
    ASSERT_NO_THROW(pipeline->start());
    std::string output;
    for (const auto& shown : kwin.outputs())
        if (shown.name != "Fake-0") output = shown.name;
    auto producer = kwin.producer(output);
    ASSERT_TRUE(producer);
    bool seen = false;
    // Up to 20 tries 200 ms apart, about 4 s, because the pipeline has just started and an early
    // command may pass before it listens.
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
        ASSERT_TRUE(producer->send("cursor 100 200 8 8 0 0 ff0000ff"));
        std::this_thread::sleep_for(200ms);
        const auto packets = sender->packets();
        // The sender keeps its whole history, so a match from an earlier try counts too.
        seen = std::any_of(packets.begin(), packets.end(), [](const auto& packet) {
            return std::abs(packet.x - 100) <= 1 && std::abs(packet.y - 200) <= 1;
        });
    }
    EXPECT_TRUE(seen) << "the pointer on the receiver's display reached its cursor records";
    pipeline->stop();
    rig.endReceiver();
}

// Under a private headless KWin the host streams the main display's output
// too: the pointer a receiver moves there through fake input shows in that
// stream's metadata, in KWin's layout, and is told as the receiver's by the
// poster's marks.
TEST(VideoRoad, UnderPlasmaThePointerComesFromKwinsStreams) {
    test::PrivateKwinSession kwin;
    if (kwin.waylandDisplay().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private KWin session did not start");
    IoRuntime runtime;
    auto mainActor = std::make_shared<ManualTaskRunner>();
    KwinVirtualDisplayBridge::Options options;
    options.waylandDisplay = kwin.waylandDisplay();
    options.streamFactory =
        MutterPipeWireDisplayStream::factory((kwin.runtimeDirectory() / "pipewire-0").string());
    auto owned = std::make_unique<KwinVirtualDisplayBridge>(options);
    KwinVirtualDisplayBridge& bridge = *owned;
    VirtualDisplayManager displays(*mainActor, std::move(owned));
    // A code other than 0 means this KWin cannot serve the bridge, so the checks below would mean
    // nothing.
    ASSERT_EQ(displays.runtimeCompatibilityCode(), 0) << kwin.log();
    LinuxVideoPlatform video(runtime, displays, VirtualDisplayBackendKind::kwin, {});
    ASSERT_TRUE(video.pointerSource());
    ASSERT_TRUE(video.inputActivity());
    // No receiver display is created here; the test works on the main display, which the bridge
    // knows by a fixed number.
    const auto bounds = video.cursorDisplayBounds()(KwinVirtualDisplayBridge::mainDisplayID);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(std::tuple(bounds->x, bounds->y, bounds->width, bounds->height),
              std::tuple(0.0, 0.0, 1280.0, 800.0));

    auto poster = KwinFakeInputEventPoster::open(
        kwin.waylandDisplay(),
        [&bridge]() -> std::optional<GlobalPoint> {
            // The layout is read on each call, so the poster gets the current origin even if
            // outputs have moved since it was opened.
            const auto layout = bridge.layout();
            return GlobalPoint{static_cast<double>(layout.originX),
                               static_cast<double>(layout.originY)};
        },
        video.injectedInputSources()->pointerMotionMarks());
    // The poster was given the platform's own marks. Sharing them is what lets the observer below
    // see its moves as injected.
    ASSERT_TRUE(poster);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<InputActivity> activities;
    const auto observer = video.inputActivity()->addObserver(
        [&](const InputActivity& activity) {
            {
                std::lock_guard lock(mutex);
                activities.push_back(activity);
            }
            arrived.notify_all();
        },
        [] {});
    ASSERT_TRUE(observer);
    bool seen = false;
    for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
        // Begins at the centre of the 1280 by 800 display and ends at x 631 on the tenth try, so
        // every try is a real motion.
        const std::int32_t x = 640 - attempt;
        ASSERT_TRUE(poster->movePointer({static_cast<double>(x), 400}));
        std::unique_lock lock(mutex);
        seen = arrived.wait_for(lock, 3s, [&] {
            return std::any_of(activities.begin(), activities.end(), [&](const auto& activity) {
                // Compared without an offset, because the main display's origin is 0, 0 and its
                // local and global positions agree.
                return activity.rootX == x && activity.rootY == 400 && activity.isInjected;
            });
        });
    }
    video.inputActivity()->removeObserver(*observer);
    EXPECT_TRUE(seen) << "KWin's stream of the main display never showed the pointer";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
