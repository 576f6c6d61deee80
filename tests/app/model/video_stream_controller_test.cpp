// The video stream orchestration on a manual main actor: the software display
// manager is real, sessions, senders and USB tunnels are fakes the test
// drives.
#include "app/model/video/video_stream_controller.hpp"

#include <gtest/gtest.h>

#include <asio/local/connect_pair.hpp>
#include <set>
#include <stdexcept>

#include "app/model/video/video_stream_policy.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "tests/app/model/video_stream_harness.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using testing::FakeVideoStreamSession;
using testing::VideoStreamHarness;
using Kind = ControlMessage::Kind;

// The cleanup text expected when the receiver does not confirm its first picture within 5 seconds
// of the capture start. Two tests compare it in full, so a change of the controller's wording has
// to be repeated here.
const char* kTimeoutReason =
    "5초 안에 iPad의 첫 화면 표시를 확인하지 못해 보이지 않는 확장 화면을 안전하게 종료했습니다. "
    "연결 상태를 확인한 뒤 이 기기의 자동 연결을 다시 허용하세요.";

// Wraps a session error as an exception_ptr, because the fakes hand a failure to the controller
// through a completion callback instead of throwing it.
std::exception_ptr sessionError(HostStreamSessionErrorCase c) {
    return std::make_exception_ptr(HostStreamSessionError(c));
}

// --- start -----------------------------------------------------------------------------

TEST(VideoStreamStart, BuildsTheSenderTheDisplayAndTheSessionAndSendsConfigurationFirst) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    h.endpoints[id] = ControlEndpoint{ControlEndpoint::HostPort{"fe80::1%eth0", 51349}};
    auto session = h.startSession(id);
    ASSERT_TRUE(session);

    ASSERT_EQ(h.senders->made.size(), 1u);
    EXPECT_EQ(h.senders->made[0]->host, "fe80::1%eth0");  // the scope stays
    // The control endpoint above carries port 51349, yet the sender goes to 50000: the host comes
    // from the control connection, the port from the receiver's announced video port.
    EXPECT_EQ(h.senders->made[0]->port, 50000);
    EXPECT_FALSE(h.senders->made[0]->cancelled);
    // Compares the pointers, not the contents: the session has to send through the very sender
    // that was opened for this start.
    EXPECT_EQ(session->request.sender, h.senders->made[0]);
    EXPECT_EQ(
        session->request.targetBitrate,
        VideoStreamPolicy::targetBitrate(session->request.mode, StreamQualityProfile::automatic));
    EXPECT_EQ(session->request.codec, VideoCodec::h264);
    EXPECT_FALSE(session->request.useHDR);
    EXPECT_EQ(h.displays->displays().at(id).displayID, session->request.displayID);

    // The list is compared in order. The receiver has to know the stream's configuration before
    // anything else about the display reaches it.
    EXPECT_EQ(h.sentKinds(id),
              (std::vector<Kind>{Kind::streamConfiguration, Kind::displayAppearance}));
    const auto configuration = h.lastConfiguration(id);
    ASSERT_TRUE(configuration);
    // This ID ties a later confirmation to this stream. A confirmation that carries another ID is
    // ignored, so the receiver must be sent the same one that the controller remembers.
    EXPECT_EQ(configuration->configurationID, h.controller->streamConfigurationID(id));
    EXPECT_EQ(configuration->targetBitrate, session->request.targetBitrate);
    EXPECT_EQ(configuration->displayMode, session->request.mode);
    EXPECT_EQ(configuration->colorMode, VideoColorMode::sdr);
    EXPECT_EQ(configuration->videoPort, 50000);

    const auto row = h.row(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "연결 중");
    EXPECT_EQ(row->mode, configuration->displayMode);
    EXPECT_EQ(h.controller->selectedDisplayMode(id), configuration->displayMode);
    EXPECT_FALSE(h.controller->isStarting(id));
    // The capture counts as running at 60 frames and scale 1.0 before any tuning. A later sample
    // that works out the same pair therefore has nothing to change.
    EXPECT_EQ(h.controller->appliedCaptureTuning(id), (AppliedCaptureTuning{60, 1.0}));
}

// HEVC only where the receiver decodes it and a hardware encoder makes it: a
// software HEVC encoder cannot keep up at 1080p60, while every receiver
// decodes H.264. The session and the configuration agree on the choice, and
// the row still shows what the receiver can decode.
TEST(VideoStreamStart, ChoosesTheCodecByTheReceiverAndTheEncoder) {
    struct Case {
        bool receiverDecodesHEVC;
        VideoEncoderKind hevcEncoder;
        VideoCodec expected;
    };
    // The four combinations of the two conditions. Only the first, with both fulfilled, gives
    // HEVC; one missing condition is enough to fall back to H.264.
    const Case cases[] = {
        {true, VideoEncoderKind::hardware, VideoCodec::hevc},
        {true, VideoEncoderKind::software, VideoCodec::h264},
        {false, VideoEncoderKind::hardware, VideoCodec::h264},
        {false, VideoEncoderKind::software, VideoCodec::h264},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "HEVC " << c.receiverDecodesHEVC << ", encoder "
                                          << static_cast<int>(c.hevcEncoder));
        auto descriptor = testing::displayReceiverDescriptor(DeviceID::random(), 1920, 1080);
        descriptor.capabilities.supportsHEVC = c.receiverDecodesHEVC;
        VideoStreamHarness h;
        // The encoder kind has to be in place before the session is started, because the codec is
        // chosen during the start and then goes into both the session's request and the
        // configuration.
        h.sessions->hevcEncoder = c.hevcEncoder;
        const DeviceID id = h.addReceiver(&descriptor);
        auto session = h.startSession(id);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->request.codec, c.expected);
        const auto configuration = h.lastConfiguration(id);
        ASSERT_TRUE(configuration);
        EXPECT_EQ(configuration->codec, c.expected);
        const auto row = h.row(id);
        ASSERT_TRUE(row);
        // Compared with what the receiver decodes, not with the chosen codec. In the second case
        // the stream is H.264 while the row still says that HEVC is supported.
        EXPECT_EQ(row->hardwareNegotiation.supportsHEVC, c.receiverDecodesHEVC);
    }
}

// The row carries what the receiver said it can show and what the layout kept
// of its placement; where nothing is kept, the record's edge places it.
TEST(VideoStreamStart, TheRowCarriesTheReceiversLimitsAndItsKeptPlacement) {
    auto descriptor = testing::displayReceiverDescriptor(DeviceID::random(), 2732, 2048);
    descriptor.capabilities.supportsHEVC = true;
    descriptor.capabilities.maximumRefreshRate = 120;
    descriptor.capabilities.compatibilityTier = ReceiverCompatibilityTier::compatible;
    // Lower than the native width of 2732 on purpose. The row has to carry both numbers as they
    // were announced, without cutting the native size down to the stream limit.
    descriptor.capabilities.maximumStreamPixelDimension = 2048;
    {
        // A harness of its own, with nothing saved in the layout, so that the edge can come only
        // from the receiver's record.
        VideoStreamHarness h;
        const DeviceID id = h.addReceiver(&descriptor);
        h.pending.at(id).edge = DisplayEdge::above;
        ASSERT_TRUE(h.startSession(id));
        // The layout is asked with the record's edge as the default. This shows that the edge went
        // through the layout's lookup and was not copied into the row past it.
        EXPECT_EQ(h.layout.defaultEdges, std::vector<DisplayEdge>{DisplayEdge::above});
        const auto row = h.row(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->edge, DisplayEdge::above);
        EXPECT_EQ(row->hardwareNegotiation.nativeWidth, 2732);
        EXPECT_EQ(row->hardwareNegotiation.nativeHeight, 2048);
        EXPECT_EQ(row->hardwareNegotiation.maximumStreamPixelDimension, 2048);
        EXPECT_EQ(row->hardwareNegotiation.maximumRefreshRate, 120);
        EXPECT_TRUE(row->hardwareNegotiation.supportsHEVC);
        EXPECT_EQ(row->hardwareNegotiation.tier, ReceiverCompatibilityTier::compatible);
        EXPECT_FALSE(row->calibratedOrigin);
        EXPECT_EQ(row->placementProtection, SpeakerDisplayPlacementProtection::automatic);
    }
    {
        VideoStreamHarness h;
        SavedStreamDisplayLayout kept;
        kept.edge = DisplayEdge::left;
        kept.calibratedOrigin = DisplayPoint{-1366, 120};
        kept.placementProtection = SpeakerDisplayPlacementProtection::cameraCalibrated;
        // Saved before the start, since the row is filled during it. All three kept values have to
        // arrive, including an origin with a negative x of -1366, which lies left of the zero
        // point.
        h.layout.saved = kept;
        const DeviceID id = h.addReceiver(&descriptor);
        ASSERT_TRUE(h.startSession(id));
        const auto row = h.row(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->edge, DisplayEdge::left);
        EXPECT_EQ(row->calibratedOrigin, (DisplayPoint{-1366, 120}));
        EXPECT_EQ(row->placementProtection, SpeakerDisplayPlacementProtection::cameraCalibrated);
    }
}

// A stream the host cannot start (here: no display) ends the receiver's
// session, and its trusted reconnection is left to the back-off.
TEST(VideoStreamStart, AStartTheHostCannotMakeLeavesTheReconnectionToTheBackOff) {
    VideoStreamHarness h;
    h.bridge->faults().failingStage = virtual_display_creation_stage::room;
    const DeviceID id = h.addReceiver();
    h.controller->startVideoStream(id);
    h.mainActor->runUntilIdle();
    ASSERT_EQ(h.cleanups.size(), 1u);
    // A search backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the display error's own text open. That text is streamed into the message for a
    // failing run.
    EXPECT_EQ(h.cleanups.front().second.rfind("확장 화면 생성 실패: ", 0), 0u)
        << h.cleanups.front().second;
    // Contrast with the first-frame timeout, which records the receiver in suppressed: here the
    // receiver is not at fault, so its automatic reconnection is delayed and not switched off.
    EXPECT_EQ(h.backedOff, std::vector<DeviceID>{id});
}

// Covers starts that end quietly, without a session and with the attempt cleared. The first three
// cases are turned down before a sender is made. In the last two the record changes while the
// start is under way, so one sender exists by then and has to be cancelled.
TEST(VideoStreamStart, RefusedStartsLeaveNoAttemptBehind) {
    struct Case {
        const char* what;
        std::function<void(VideoStreamHarness&, const DeviceID&)> arrange;
        // Changes made between the start and the display coming online.
        std::function<void(VideoStreamHarness&, const DeviceID&)> meanwhile;
        std::size_t senders;
        const char* status;
    };
    const Case cases[] = {
        {"host not running", [](auto& h, auto&) { h.running = false; }, nullptr, 0, ""},
        {"no video port", [](auto& h, auto& id) { h.pending.at(id).videoPort.reset(); }, nullptr, 0,
         ""},
        {"control endpoint is a service",
         [](auto& h, auto& id) {
             h.endpoints[id] = ControlEndpoint{ControlEndpoint::Service{"iPad", "_q._tcp", "", ""}};
         },
         nullptr, 0, "연결된 기기의 네트워크 주소를 확인할 수 없습니다."},
        {"record gone while the display came online", nullptr,
         [](auto& h, auto& id) { h.pending.erase(id); }, 1, ""},
        {"display role dropped meanwhile", nullptr,
         [](auto& h, auto& id) { h.pending.at(id).descriptor.reset(); }, 1, ""},
    };
    for (const auto& c : cases) {
        VideoStreamHarness h;
        const DeviceID id = h.addReceiver();
        const std::string initialStatus = h.publisher.state().statusMessage;
        if (c.arrange) c.arrange(h, id);
        h.controller->startVideoStream(id);
        // The main actor has not run since the start was asked for, so the change lands in the gap
        // before the start continues. The start has to look at the record again when it resumes
        // and cannot rely on what it read at first.
        if (c.meanwhile) c.meanwhile(h, id);
        h.mainActor->runUntilIdle();
        EXPECT_TRUE(h.sessions->made.empty()) << c.what;
        EXPECT_EQ(h.senders->made.size(), c.senders) << c.what;
        for (const auto& sender : h.senders->made) EXPECT_TRUE(sender->cancelled) << c.what;
        EXPECT_FALSE(h.controller->isStarting(id)) << c.what;
        EXPECT_TRUE(h.displays->displays().empty()) << c.what;
        // An empty status in the table means that the line must still read as it did before the
        // start.
        EXPECT_EQ(h.publisher.state().statusMessage, *c.status ? c.status : initialStatus)
            << c.what;
        // Nothing blocks the next start once the cause is gone.
        if (c.senders == 1 && h.pending.contains(id)) {
            // Only the case with the dropped display role gets here, as the other case with a
            // sender has lost its record. With the descriptor back, a leftover attempt or display
            // would show up as a start that makes no session.
            h.pending.at(id).descriptor = testing::displayReceiverDescriptor(id);
            EXPECT_TRUE(h.startSession(id)) << c.what;
        }
    }
}

// Asks at two different moments. The second call comes before the main actor has run, when there
// is only an attempt. The third comes when the session is made and its capture start is still
// unanswered. Neither may open another sender or session.
TEST(VideoStreamStart, ASecondReadinessWhileAnAttemptIsInFlightStartsNothing) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    h.controller->startVideoStream(id);
    h.controller->startVideoStream(id);
    h.mainActor->runUntilIdle();
    h.controller->startVideoStream(id);
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.senders->made.size(), 1u);
    EXPECT_EQ(h.sessions->made.size(), 1u);
}

// Unlike the refused starts, these failures go through the receiver's cleanup and carry a reason.
// In each case the sender is already open when the failure happens, so the cleanup has to be
// matched by a cancelled sender, no row and no display left over.
TEST(VideoStreamStart, FailuresCleanTheReceiverUpWithTheirText) {
    struct Case {
        const char* what;
        std::function<void(VideoStreamHarness&, const DeviceID&)> arrange;
        std::string reason;
    };
    const Case cases[] = {
        {"no mode in the catalog",
         [](auto& h, auto& id) { h.pending.at(id).descriptor->capabilities.nativeWidth = 100; },
         "확장 화면 생성 실패: 화면 모드가 허용 범위를 벗어났습니다."},
        {"display creation refused", [](auto& h, auto&) { h.bridge->faults().failingStage = 3; },
         std::string("확장 화면 생성 실패: ") + VirtualDisplayError::creationFailed(3).what()},
        {"layout refresh throws", [](auto& h, auto&) { h.layout.refreshFailure = "배치 오류"; },
         "확장 화면 생성 실패: 배치 오류"},
        {"session creation throws",
         [](auto& h, auto&) {
             // The text of this exception is expected unchanged behind the prefix.
             h.sessions->failure = std::make_exception_ptr(std::runtime_error("인코더 없음"));
         },
         "확장 화면 생성 실패: 인코더 없음"},
    };
    for (const auto& c : cases) {
        VideoStreamHarness h;
        const DeviceID id = h.addReceiver();
        c.arrange(h, id);
        h.controller->startVideoStream(id);
        h.mainActor->runUntilIdle();
        ASSERT_EQ(h.cleanups.size(), 1u) << c.what;
        EXPECT_EQ(h.cleanups[0].second, c.reason) << c.what;
        ASSERT_EQ(h.senders->made.size(), 1u) << c.what;
        EXPECT_TRUE(h.senders->made[0]->cancelled) << c.what;
        EXPECT_FALSE(h.row(id)) << c.what;
        EXPECT_TRUE(h.displays->displays().empty()) << c.what;
    }
}

// The cursor channel is set up as soon as the session exists and again once
// the capture runs; a receiver it refuses (a USB receiver announcing another
// port) is cleaned up on the spot, and the start must then stop where it is.
TEST(VideoStreamStart, AReceiverTheCursorChannelRefusesEndsTheStartOnTheSpot) {
    // The controller sets the channel up twice. Value 1 refuses the setup that follows the
    // creation of the session, value 2 the one that follows a successful capture start.
    for (const int refusedSetup : {1, 2}) {
        VideoStreamHarness h;
        const DeviceID id = h.addReceiver();
        // The hook cleans the receiver up from inside the controller's own call. When the call
        // returns, the row, the configuration ID and the attempt may be gone, so the start has to
        // check again before it goes on.
        h.cursorInput.onSetup = [&](const DeviceID& receiver) {
            if (h.cursorInput.setups == refusedSetup) h.cleanup(receiver, "refused");
        };
        auto session = h.startSession(id);
        // The session exists in both runs, because it is made before the first setup. A refusal
        // therefore always leaves something to tear down.
        ASSERT_TRUE(session) << refusedSetup;
        if (refusedSetup == 1) {
            EXPECT_TRUE(session->starts.empty())
                << "the capture of a refused receiver never starts";
        } else {
            FakeVideoStreamSession::complete(session->starts);
            h.mainActor->runUntilIdle();
        }

        ASSERT_EQ(h.cleanups.size(), 1u) << refusedSetup;
        EXPECT_EQ(h.cursorInput.setups, refusedSetup);
        EXPECT_FALSE(h.row(id)) << refusedSetup;
        EXPECT_FALSE(h.controller->streamConfigurationID(id)) << refusedSetup;
        if (refusedSetup == 1) {
            EXPECT_TRUE(h.sentKinds(id).empty()) << "nothing is configured for a refused receiver";
        }
        // Twice the 5 seconds a first picture may take. A timer left armed by the ended start
        // would add a second cleanup here.
        h.mainActor->advance(10s);
        EXPECT_EQ(h.cleanups.size(), 1u) << "no first-frame timeout of a session that is gone";
        // The teardown stops the session once, then releases the display.
        ASSERT_EQ(session->stops.size(), 1u) << refusedSetup;
        // The fake reports its stop as finished only now. The display is expected to be gone after
        // this, and the teardown mark with it.
        session->finishStop();
        h.mainActor->runUntilIdle();
        EXPECT_TRUE(h.displays->displays().empty()) << refusedSetup;
        EXPECT_FALSE(h.controller->isStreamCleanupInProgress(id)) << refusedSetup;
    }
}

// Follows three tunnel requests of one receiver: the first is overtaken by a disconnect and a
// reconnect, the second fails, the third succeeds. A tunnel is asked for as soon as the start is
// called, before the main actor runs, and a sender is made only once the tunnel is there.
TEST(VideoStreamStart, AUSBTunnelIsUsedOnlyWhileItsAttemptIsCurrent) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver(nullptr, true);
    h.controller->startVideoStream(id);
    ASSERT_EQ(h.tunnels->requests.size(), 1u);
    EXPECT_EQ(h.tunnels->ports[0], 50000);
    // The tunnel opens after the receiver left and came back: it is closed.
    auto stale = std::move(h.tunnels->requests[0]);
    // Copied before the record is erased. The reconnected receiver needs the same device ID,
    // otherwise the late answer would belong to a different receiver and would prove nothing.
    const ReceiverDescriptor descriptor = *h.pending.at(id).descriptor;
    h.controller->endStreams(id);
    h.pending.erase(id);
    h.mainActor->runUntilIdle();
    h.addReceiver(&descriptor, true);
    h.controller->startVideoStream(id);
    ASSERT_EQ(h.tunnels->requests.size(), 2u);
    // Tunnel ends as the multiplexer hands them over: connected sockets.
    asio::io_context context;
    auto tunnel = [&context] {
        // Both ends are needed to get a connected socket. The far end closes when the lambda
        // returns, which does not matter here because the test sends nothing through the tunnel.
        USBMuxTunnel near(context);
        USBMuxTunnel far(context);
        asio::local::connect_pair(near, far);
        return near;
    };
    stale(tunnel());
    h.mainActor->runUntilIdle();
    EXPECT_TRUE(h.senders->made.empty());
    // The late tunnel must neither become a sender nor end the newer attempt, which is still
    // waiting for its own request. Matching on the device ID alone would not tell the two apart.
    EXPECT_TRUE(h.controller->isStarting(id));

    // A failure of a stale request says nothing; the current one shows its
    // text and ends the attempt.
    h.tunnels->requests[1](USBMuxFailure{std::make_error_code(std::errc::connection_refused)});
    h.mainActor->runUntilIdle();
    // The attempt has to be cleared on a failure. Otherwise the next start would be taken for a
    // repeated one and would make no third request.
    EXPECT_FALSE(h.controller->isStarting(id));
    EXPECT_FALSE(h.publisher.state().statusMessage.empty());

    h.controller->startVideoStream(id);
    ASSERT_EQ(h.tunnels->requests.size(), 3u);
    h.tunnels->requests[2](tunnel());
    h.mainActor->runUntilIdle();
    ASSERT_EQ(h.senders->made.size(), 1u);
    EXPECT_TRUE(h.senders->made[0]->overTunnel);
    EXPECT_TRUE(h.senders->made[0]->started);
    EXPECT_TRUE(h.sessions->last());
}

// --- first frame -----------------------------------------------------------------------

TEST(VideoStreamFirstFrame, ConfirmationBeforeOrAfterTheCaptureStartActivatesOnce) {
    // The receiver's confirmation and the completed capture start may arrive in either order. The
    // stream becomes active when both are there, and what follows from it must happen once.
    for (const bool confirmFirst : {true, false}) {
        VideoStreamHarness h;
        const DeviceID id = h.addReceiver();
        auto session = h.startSession(id);
        ASSERT_TRUE(session);
        std::vector<std::string> statuses;
        if (confirmFirst) h.confirm(id);
        FakeVideoStreamSession::complete(session->starts);
        h.mainActor->runUntilIdle();
        // With the confirmation first, this status is already the final one and the list keeps a
        // single entry. Otherwise it is the waiting status, and the final one is added below.
        statuses.push_back(h.row(id)->status);
        if (!confirmFirst) {
            EXPECT_EQ(h.publisher.state().statusMessage,
                      "iPad의 첫 화면 표시를 확인하는 중입니다.");
            // A running capture does not prove that the receiver shows anything, so its settings
            // are not yet kept as known-good.
            EXPECT_FALSE(h.controller->knownGoodSettings(id));
            h.confirm(id);
            statuses.push_back(h.row(id)->status);
        }
        EXPECT_EQ(statuses.back(), "확장 화면 사용 중") << confirmFirst;
        if (!confirmFirst) {
            EXPECT_EQ(statuses.front(), "첫 화면 확인 중");
        }
        EXPECT_EQ(h.readyRoles, std::vector<DeviceID>{id});
        EXPECT_EQ(h.publisher.state().statusMessage, "iPad의 첫 화면과 입력 경로를 확인했습니다.");
        ASSERT_TRUE(h.controller->knownGoodSettings(id));
        EXPECT_EQ(h.controller->knownGoodSettings(id)->displayMode, h.row(id)->mode);

        // A second confirmation changes nothing; no timeout is left.
        h.publisher.publish([](HostPublishedState& state) { state.statusMessage = "기타"; });
        h.confirm(id);
        EXPECT_EQ(h.readyRoles.size(), 1u);
        // Longer than both 5-second limits, the one for the capture start and the one for the
        // first picture. If either timer were still armed, it would clean the receiver up or
        // invalidate the session.
        h.mainActor->advance(6s);
        EXPECT_TRUE(h.cleanups.empty());
        EXPECT_FALSE(session->invalidated) << "the start's bound outlived a capture that started";
    }
}

// Tries each half of the match alone: the right receiver with a random configuration ID, then a
// random receiver with the right ID. Both must fail to activate the stream, otherwise a late
// message about an earlier configuration could vouch for the current one.
TEST(VideoStreamFirstFrame, AStaleConfigurationIDIsIgnored) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto session = h.startCapture(id);
    h.controller->handleStreamConfigurationReady(id, Uuid::random());
    h.controller->handleStreamConfigurationReady(DeviceID::random(),
                                                 *h.controller->streamConfigurationID(id));
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(h.controller->isVideoActivated(id));
    EXPECT_EQ(h.row(id)->status, "첫 화면 확인 중");
}

// Checks both sides of the 5-second limit. With the confirmation at 4900 ms, 7.9 seconds have
// passed since the session was made, so a limit counted from there would have closed the receiver.
// At exactly 5000 ms the timeout has already fired.
TEST(VideoStreamFirstFrame, TheTimeoutCountsFromTheCaptureStart) {
    for (const auto confirmAt : {4900ms, 5000ms}) {
        VideoStreamHarness h;
        const DeviceID id = h.addReceiver();
        auto session = h.startSession(id);
        h.mainActor->advance(3s);  // a slow capture start does not count
        FakeVideoStreamSession::complete(session->starts);
        h.mainActor->runUntilIdle();
        h.mainActor->advance(confirmAt);
        // In the 5000 ms run the timeout comes first and its cleanup may have taken the record
        // away, so there is nobody left to confirm.
        if (h.pending.contains(id)) h.confirm(id);
        h.mainActor->advance(10s);
        if (confirmAt < 5000ms) {
            EXPECT_TRUE(h.cleanups.empty());
            EXPECT_TRUE(h.controller->isVideoActivated(id));
        } else {
            ASSERT_EQ(h.cleanups.size(), 1u);
            EXPECT_EQ(h.cleanups[0].second, kTimeoutReason);
            // The timeout also holds back the receiver's automatic connection, as its text tells
            // the user. Reconnecting at once could repeat the same invisible display.
            EXPECT_EQ(h.suppressed, std::vector<DeviceID>{id});
        }
    }
}

// The limit on the capture start is separate from the one on the first picture, which begins to
// count only after the capture has started. Without it, a start that never returns would leave the
// receiver connecting for good.
TEST(VideoStreamFirstFrame, AHangingCaptureStartIsBoundedAndFailsTheStart) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto session = h.startSession(id);
    h.mainActor->advance(4999ms);
    EXPECT_TRUE(h.cleanups.empty());
    // 4999 ms plus 1 ms hits the limit exactly. The hanging session is invalidated, because its
    // start cannot be waited for any longer.
    h.mainActor->advance(1ms);
    EXPECT_TRUE(session->invalidated);
    ASSERT_EQ(h.cleanups.size(), 1u);
    EXPECT_EQ(h.cleanups[0].second,
              "화면 캡처 시작 실패: 화면 캡처가 5초 안에 시작되지 않았습니다.");
    // The start that returns late changes nothing.
    FakeVideoStreamSession::complete(session->starts);
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.cleanups.size(), 1u);
}

// Brings a receiver to an activated stream whose settings are known-good,
// then rebuilds it under a lower quality cap and returns the new session.
std::shared_ptr<FakeVideoStreamSession> rebuildUnderALowerCap(VideoStreamHarness& h,
                                                              const DeviceID& id) {
    // A 120 Hz panel: the lower cap offers 60 Hz modes only.
    h.pending.at(id).descriptor->capabilities.maximumRefreshRate = 120;
    // Starts the capture and confirms it, since only a confirmed stream yields known-good
    // settings, and without those there is nothing to fall back to.
    auto first = h.startCapture(id);
    h.confirm(id);
    EXPECT_TRUE(h.controller->knownGoodSettings(id));
    // The new quality goes into the record before the change is announced, because the rebuilt
    // stream takes its mode from there. beginSettingsChange comes before the rebuild, and the
    // callers then find the previous settings in settingRollback.
    h.pending.at(id).qualityProfile = StreamQualityProfile::lowLatency;
    h.controller->beginSettingsChange(id);
    h.controller->handleDisplayConfigurationChange(id, *h.pending.at(id).descriptor);
    h.mainActor->runUntilIdle();
    // The rebuild first waits for the old session to stop and then for a settle time, which the
    // 250 ms cover. Without finishing the stop, no new session would be made.
    first->finishStop();
    h.mainActor->advance(250ms);
    h.mainActor->runUntilIdle();
    // Null when the last session is still the first one, that is, when the rebuild made none. The
    // callers assert on it before they go on.
    return h.sessions->last() == first ? nullptr : h.sessions->last();
}

// Walks through three sessions: the confirmed one, the one under the lower cap whose capture
// fails, and the restored one whose capture fails too. The fallback is used up by the first
// failure, so the second closes the receiver and the two cannot alternate endlessly.
TEST(VideoStreamFirstFrame, OneFallbackAfterAFailedCaptureThenTheReceiverIsClosed) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto second = rebuildUnderALowerCap(h, id);
    ASSERT_TRUE(second);
    // Taken as a copy now, to be compared with the third session after the settings have changed
    // twice.
    const DisplayMode good = h.controller->knownGoodSettings(id)->displayMode;
    EXPECT_EQ(h.controller->settingRollback(id)->displayMode, good);

    EXPECT_TRUE(h.configurationChanges.empty()) << "the lower cap was the test's own rebuild";
    FakeVideoStreamSession::complete(second->starts,
                                     std::make_exception_ptr(std::runtime_error("캡처 오류")));
    h.mainActor->runUntilIdle();
    EXPECT_NE(h.publisher.state().statusMessage.find("이전 설정으로 한 번 복구합니다: 캡처 오류"),
              std::string::npos);
    // Cleared as soon as the fallback begins, not when it succeeds. This is what makes the next
    // failure final.
    EXPECT_FALSE(h.controller->settingRollback(id));
    // The restored settings go through the whole change, so what was bound
    // to the receiver's failed ones stops first.
    EXPECT_EQ(h.configurationChanges, std::vector<DeviceID>{id});
    second->finishStop();
    h.mainActor->advance(250ms);
    auto third = h.sessions->last();
    ASSERT_NE(third, second);
    EXPECT_EQ(third->request.mode, good);  // the restored settings
    // The quality choice goes back as well as the mode. If the record kept the lower cap, the next
    // start would pick the failed settings again.
    EXPECT_EQ(h.pending.at(id).qualityProfile, StreamQualityProfile::automatic);

    FakeVideoStreamSession::complete(third->starts,
                                     std::make_exception_ptr(std::runtime_error("캡처 오류")));
    h.mainActor->runUntilIdle();
    ASSERT_EQ(h.cleanups.size(), 1u);
    EXPECT_EQ(h.cleanups[0].second, "화면 캡처 시작 실패: 캡처 오류");
}

// A new mode counts only after the receiver's confirmation. Until then the old mode stays saved
// and the rollback stays available, even though the new capture runs without an error.
TEST(VideoStreamFirstFrame, AnUnconfirmedNewModeKeepsTheOldModeSavedAndTheFallback) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto second = rebuildUnderALowerCap(h, id);
    ASSERT_TRUE(second);
    const DisplayMode good = h.controller->knownGoodSettings(id)->displayMode;
    const auto savedBefore = h.layout.savedModes;
    FakeVideoStreamSession::complete(second->starts);
    h.mainActor->runUntilIdle();
    EXPECT_NE(second->request.mode, good);
    // The capture runs but the receiver shows nothing: nothing new is saved.
    EXPECT_EQ(h.controller->knownGoodSettings(id)->displayMode, good);
    EXPECT_TRUE(h.controller->settingRollback(id));
    EXPECT_EQ(h.layout.savedModes, savedBefore);
    // The 5 seconds since the capture start are over. A missing first picture closes the receiver
    // directly and does not use the fallback, which serves a failed capture start.
    h.mainActor->advance(5s);
    ASSERT_EQ(h.cleanups.size(), 1u);
    EXPECT_EQ(h.cleanups[0].second, kTimeoutReason);
    // The last saved mode is still the confirmed one, so a later connection does not begin with a
    // mode the receiver never showed.
    EXPECT_EQ(h.layout.savedModes.back(), good);
}

TEST(VideoStreamFirstFrame, AnErrorOfTheCurrentSessionClosesTheReceiverAnOldOneDoesNot) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto session = h.startCapture(id);
    session->onError(
        videoStreamFailureOf(std::make_exception_ptr(std::runtime_error("Connection refused"))));
    h.mainActor->runUntilIdle();
    ASSERT_EQ(h.cleanups.size(), 1u);
    // The socket's words are English: the line shows the failure in Korean.
    EXPECT_EQ(h.cleanups[0].second, "영상 전송 오류: 예상하지 못한 내부 오류가 발생했습니다.");
    // The same callback fires again after the cleanup. The session is no longer the receiver's
    // current one, so a late error must not close the receiver a second time.
    session->onError(videoStreamFailureOf(std::make_exception_ptr(std::runtime_error("again"))));
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.cleanups.size(), 1u);
}

// --- teardown --------------------------------------------------------------------------

TEST(VideoStreamTeardown, WaitsForTheStartupTaskThenStopsReleasesAndPlans) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto session = h.startSession(id);
    // Ends the stream while the capture start is still unanswered. The teardown has to wait for
    // it, because a start that finishes after the stop could leave a capture running.
    h.controller->endStreams(id);
    h.pending.erase(id);
    h.mainActor->runUntilIdle();
    EXPECT_TRUE(h.controller->isStreamCleanupInProgress(id));
    EXPECT_TRUE(session->stops.empty());  // the startup task has not ended yet
    FakeVideoStreamSession::complete(session->starts);
    h.mainActor->runUntilIdle();
    ASSERT_EQ(session->stops.size(), 1u);
    // The display outlives the stop request and is released only when the session reports that it
    // has stopped, since the capture still reads from it until then.
    EXPECT_FALSE(h.displays->displays().empty());
    session->finishStop();
    h.mainActor->runUntilIdle();
    EXPECT_TRUE(h.displays->displays().empty());
    EXPECT_FALSE(h.controller->isStreamCleanupInProgress(id));
    EXPECT_EQ(h.plannerRuns, 1);
    EXPECT_EQ(h.row(id), std::nullopt);
    EXPECT_FALSE(h.controller->isCaptureTuningDisabled(id));
}

// The record stays in place here, so the receiver still wants a stream. Two cleanups overlap, and
// after both the planner has run once and one new session exists. If each cleanup finished by
// itself, there would be two of both.
TEST(VideoStreamTeardown, ASecondCleanupWaitsForTheFirstAndAloneRestarts) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto session = h.startCapture(id);
    h.controller->endStreams(id);
    h.mainActor->runUntilIdle();
    h.controller->endStreams(id);
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.plannerRuns, 0);
    // A receiver that comes back meanwhile waits for the teardown.
    h.controller->startVideoStream(id);
    // The start asked for during the teardown makes no session now. It is made up for when the
    // teardown ends.
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.sessions->made.size(), 1u);
    session->finishStop();
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.plannerRuns, 1);
    EXPECT_EQ(h.sessions->made.size(), 2u);  // the newest teardown started it
}

TEST(VideoStreamTeardown, ALayoutRefreshErrorIsShownAndTheTeardownGoesOn) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto session = h.startCapture(id);
    // Set only after the capture has started. Earlier, the same error would have made the start
    // itself fail.
    h.layout.refreshFailure = "배치 오류";
    h.controller->endStreams(id);
    h.pending.erase(id);
    h.mainActor->runUntilIdle();
    session->finishStop();
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.publisher.state().statusMessage,
              "가상 화면 종료 뒤 화면 배치를 갱신하지 못했습니다: 배치 오류");
    // The planner still runs after the error, so a failed layout refresh does not leave the
    // teardown half done.
    EXPECT_EQ(h.plannerRuns, 1);
}

// A rebuild has two waits, for the old session's stop and for the settle time. The cleanup arrives
// in the second one, when there is no session to stop but a restart is still pending.
TEST(VideoStreamTeardown, ACleanupDuringARebuildCancelsItsRestart) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto first = h.startCapture(id);
    h.controller->handleDisplayConfigurationChange(id, *h.pending.at(id).descriptor);
    h.mainActor->runUntilIdle();
    EXPECT_TRUE(h.controller->hasStreamReconfiguration(id));
    first->finishStop();
    h.mainActor->runUntilIdle();
    h.controller->endStreams(id);  // during the settle
    h.pending.erase(id);
    // Well past the 250 ms settle time. A restart that had not been cancelled would have made a
    // second session by now.
    h.mainActor->advance(1s);
    EXPECT_EQ(h.sessions->made.size(), 1u);
    EXPECT_FALSE(h.controller->hasStreamReconfiguration(id));
    EXPECT_TRUE(h.displays->displays().empty());
}

TEST(VideoStreamTeardown, ASecondChangeDuringARebuildOnlyRenamesItAndTheNewestDescriptionWins) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto first = h.startCapture(id);
    ReceiverDescriptor turned = *h.pending.at(id).descriptor;
    turned.name = "세로 iPad";
    h.controller->handleDisplayConfigurationChange(id, turned);
    EXPECT_EQ(h.publisher.state().statusMessage,
              "세로 iPad의 화면 방향 또는 크기 변경을 적용하는 중입니다.");
    h.mainActor->runUntilIdle();
    turned.name = "가로 iPad";
    // The record is updated along with the call. The rebuild under way has to start from the
    // newest description and not from the one that set it off.
    h.pending.at(id).descriptor = turned;
    h.controller->handleDisplayConfigurationChange(id, turned);
    EXPECT_EQ(h.publisher.state().statusMessage,
              "가로 iPad의 최신 화면 방향 또는 크기를 반영하는 중입니다.");
    EXPECT_EQ(first->stops.size(), 1u) << "one teardown";
    first->finishStop();
    h.mainActor->advance(1s);
    ASSERT_EQ(h.sessions->made.size(), 2u);
    // The rebuild began with the first name but starts the session with the second. Two changes
    // thus cost one teardown and one new session.
    EXPECT_EQ(h.sessions->last()->request.receiver.name, "가로 iPad");
}

// The host stops while the rebuild waits in its settle: the stop empties the
// receiver's tables, so after a start the reconnected receiver streams again.
TEST(VideoStreamTeardown, AHostStopDuringTheSettleLeavesNothingThatBlocksTheNextStream) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto first = h.startCapture(id);
    h.controller->handleDisplayConfigurationChange(id, *h.pending.at(id).descriptor);
    h.mainActor->runUntilIdle();
    first->finishStop();
    h.mainActor->runUntilIdle();
    ASSERT_TRUE(h.controller->hasStreamReconfiguration(id));
    h.running = false;
    // The host is marked as not running first, so that nothing woken by the stop takes the host
    // for a live one and starts a stream.
    h.controller->stop();
    bool stopped = false;
    h.controller->awaitStop([&] { stopped = true; });
    // Long enough for the 250 ms settle and for the 2 seconds the stop may take, so a restart left
    // over from the rebuild would show in the count below.
    h.mainActor->advance(3s);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(h.controller->hasStreamReconfiguration(id));
    EXPECT_EQ(h.sessions->made.size(), 1u) << "nothing restarted while stopped";

    h.running = true;
    // The reconnection rebuilds the record.
    const ReceiverDescriptor descriptor = *h.pending.at(id).descriptor;
    h.addReceiver(&descriptor);
    auto second = h.startCapture(id);
    ASSERT_TRUE(second);
    EXPECT_EQ(h.sessions->made.size(), 2u);
    EXPECT_TRUE(h.controller->hasStreamSession(id));
}

// The sessions are stopped side by side, so that the wait is as long as the slowest and not the
// sum. The callback must come after the last one has finished.
TEST(VideoStreamStop, StopsEverySessionTogetherAndForgetsTheSettings) {
    VideoStreamHarness h;
    const DeviceID a = h.addReceiver();
    const DeviceID b = h.addReceiver();
    auto sa = h.startCapture(a);
    auto sb = h.startCapture(b);
    h.confirm(a);
    ASSERT_TRUE(h.controller->knownGoodSettings(a));
    h.controller->stop();
    bool done = false;
    h.controller->awaitStop([&] { done = true; });
    // Both stops were asked for at once.
    EXPECT_EQ(sa->stops.size(), 1u);
    // Checked before the main actor runs again: neither stop waits for the other to finish.
    EXPECT_EQ(sb->stops.size(), 1u);
    sa->finishStop();
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(done);
    sb->finishStop();
    h.mainActor->runUntilIdle();
    EXPECT_TRUE(done);
    // A stop of the host also drops the known-good settings, where the rebuilds above keep them as
    // their fallback.
    EXPECT_FALSE(h.controller->knownGoodSettings(a));
    EXPECT_FALSE(h.controller->hasStreamSession(a));
}

// The session never reports its stop, so the wait has to end by itself. 1900 ms plus 100 ms makes
// the 2-second bound, which is checked from both sides.
TEST(VideoStreamStop, AHangingSessionDoesNotHoldTheStopPastItsBound) {
    VideoStreamHarness h;
    const DeviceID a = h.addReceiver();
    h.startCapture(a);
    h.controller->stop();
    bool done = false;
    h.controller->awaitStop([&] { done = true; });
    h.mainActor->advance(1900ms);
    EXPECT_FALSE(done);
    h.mainActor->advance(100ms);
    EXPECT_TRUE(done);
}

// --- statistics and tuning -------------------------------------------------------------

struct Sampling {
    // The members are set up in the order they are declared: the harness, then the receiver in it,
    // then the capture of that receiver. Reordering them would use a member before it exists.
    VideoStreamHarness h;
    DeviceID id = h.addReceiver();
    std::shared_ptr<FakeVideoStreamSession> session = h.startCapture(id);
    // The time of the samples in nanoseconds, starting at 10 seconds. It is passed to adaptStream
    // by hand and is separate from the main actor's clock, so sampling does not advance the
    // actor's timers.
    std::uint64_t now = 10'000'000'000;

    // Hands in one report, 0.3 seconds after the previous one, and returns the reason for ending
    // the stream, or nothing if it goes on. Running the main actor afterwards lets a tuning begun
    // by the sample reach the fake session, where it stays open until a test completes it.
    std::optional<std::string> sample(const ReceiverStatistics& statistics = {}) {
        now += 300'000'000;
        auto reason = h.controller->adaptStream(id, statistics, now);
        h.mainActor->runUntilIdle();
        return reason;
    }
};

// A report with 60 frames shown and only the thermal state set, so that the device's heat is the
// sole reason to act.
ReceiverStatistics withDeviceState(QuorvelThermalState state) {
    ReceiverStatistics statistics;
    statistics.framesEnqueued = 60;
    statistics.resourceState.thermalState = state;
    return statistics;
}

// The 15 samples have to follow one another. In the second part, 14 critical samples are followed
// by a serious one, which sets the count back, so the next critical sample is the first of a new
// row. Without the reset it would be the 15th and end the stream.
TEST(VideoStreamStatistics, FifteenCriticalSamplesInARowEndTheStream) {
    Sampling s;
    for (int i = 0; i < 14; ++i) {
        ASSERT_FALSE(s.sample(withDeviceState(QuorvelThermalState::critical))) << i;
    }
    EXPECT_EQ(s.sample(withDeviceState(QuorvelThermalState::critical)),
              "심각한 발열이 계속되어 기기를 식힐 수 있도록 확장 화면을 안전하게 종료했습니다.");

    Sampling broken;
    for (int i = 0; i < 14; ++i) broken.sample(withDeviceState(QuorvelThermalState::critical));
    EXPECT_FALSE(broken.sample(withDeviceState(QuorvelThermalState::serious)));
    EXPECT_FALSE(broken.sample(withDeviceState(QuorvelThermalState::critical)));
}

// The bitrate is set before the capture is tuned, so a refusal leaves the capture untouched. A
// protocol error brings its own Korean text into the reason, while an error with unknown wording
// is replaced by a general sentence.
TEST(VideoStreamStatistics, ARefusedBitrateEndsTheStreamWithItsText) {
    Sampling s;
    s.session->bitrateError = std::make_exception_ptr(
        ProtocolValidationError(ProtocolValidationErrorCase::invalidBitrate));
    EXPECT_EQ(s.sample(), "영상 품질 조정 실패: 영상 비트레이트가 허용 범위를 벗어났습니다.");
    EXPECT_TRUE(s.session->tunings.empty());  // before any capture change

    // An encoder's own English words never reach the status line.
    Sampling english;
    english.session->bitrateError =
        std::make_exception_ptr(std::runtime_error("avcodec: Invalid argument"));
    EXPECT_EQ(english.sample(), "영상 품질 조정 실패: 예상하지 못한 내부 오류가 발생했습니다.");
}

// Low power mode on the host lowers the capture from 60 to 45 frames. A tuning is asynchronous,
// and a sample that arrives while one is running skips its own; later samples work the rate out
// anew, so nothing has to be queued.
TEST(VideoStreamStatistics, ALowPowerHostCapsTheFrameRateThroughOneTuningAtATime) {
    Sampling s;
    s.h.resources->state.isLowPowerModeEnabled = true;
    EXPECT_FALSE(s.sample());
    ASSERT_EQ(s.session->tunings.size(), 1u);
    EXPECT_EQ(s.session->tunings[0].first, 45);
    EXPECT_FALSE(s.sample());  // still running: not queued
    EXPECT_EQ(s.session->tunings.size(), 1u);
    FakeVideoStreamSession::complete(s.session->tuningDones);
    s.h.mainActor->runUntilIdle();
    EXPECT_EQ(s.h.controller->appliedCaptureTuning(s.id)->framesPerSecond, 45);
    EXPECT_FALSE(s.sample());  // the same tuning starts nothing
    EXPECT_EQ(s.session->tunings.size(), 1u);
    // Three samples, three bitrates: the bitrate follows each report even where the tuning is
    // still running or would change nothing.
    EXPECT_EQ(s.session->bitrates.size(), 3u);  // every sample sets the bitrate
}

// Frames lost at the encoder are a sign that the host cannot keep up, not the network. The answer
// is therefore a lower frame rate at an unchanged bitrate and scale.
TEST(VideoStreamStatistics, GateDropsOfTheEncoderLowerTheCaptureRate) {
    Sampling s;
    ReceiverStatistics clean;
    // 40 frames shown and a round trip of 5 ms give no sign of a poor connection, which leaves the
    // encoder's load as the only cause.
    clean.framesEnqueued = 40;
    clean.roundTripMilliseconds = 5;
    for (int i = 0; i < 5; ++i) {
        s.session->encoderLoad = {40, 20};
        ASSERT_FALSE(s.sample(clean));
    }
    // Finishes what the first five samples may have begun. A tuning still running would make the
    // sixth sample skip its own.
    while (!s.session->tuningDones.empty()) {
        FakeVideoStreamSession::complete(s.session->tuningDones);
    }
    s.h.mainActor->runUntilIdle();
    for (const auto& tuning : s.session->tunings) {
        EXPECT_EQ(tuning.first, 60) << "the startup grace";
    }
    // The sixth sample comes after the startup grace, with the same load as before, and now lowers
    // the rate from 60 to 48, four fifths of it.
    s.session->encoderLoad = {40, 20};
    EXPECT_FALSE(s.sample(clean));
    ASSERT_FALSE(s.session->tunings.empty());
    EXPECT_EQ(s.session->tunings.back(), (std::pair<int, double>{48, 1.0}));
    EXPECT_EQ(s.session->bitrates.back(), s.session->bitrates.front()) << "no bitrate step";
}

// A capture that is busy or being replaced fails for a passing reason, so tuning goes on with a
// later sample. Any other error turns tuning off for this stream, which the row then says, while
// the stream itself continues.
TEST(VideoStreamStatistics, ABusyCaptureSkipsTheSampleAnyOtherFailureStopsTuning) {
    struct Case {
        std::exception_ptr error;
        bool disables;
    };
    const Case cases[] = {
        {sessionError(HostStreamSessionErrorCase::captureTransitionInProgress), false},
        {sessionError(HostStreamSessionErrorCase::invalidated), false},
        {std::make_exception_ptr(std::runtime_error("tuning refused")), true},
    };
    for (const auto& c : cases) {
        Sampling s;
        s.h.resources->state.isLowPowerModeEnabled = true;
        s.sample();
        FakeVideoStreamSession::complete(s.session->tuningDones, c.error);
        s.h.mainActor->runUntilIdle();
        EXPECT_EQ(s.h.controller->isCaptureTuningDisabled(s.id), c.disables);
        EXPECT_EQ(s.h.row(s.id)->status == "비트레이트 자동 조정 · FPS/해상도 조정 중지",
                  c.disables);
        s.sample();
        s.sample();
        // Of the two further samples, the first starts a second tuning if tuning is still on, and
        // the other skips because that one is running. This gives 2 in total, or 1 where tuning
        // was turned off.
        EXPECT_EQ(s.session->tunings.size(), c.disables ? 1u : 2u);
    }
}

// The round trip grows by 1 ms with each sample, so each published line would differ from the
// last. After 0.3 s, the samples at 0.6, 0.9 and 1.2 s come less than a second later and are held
// back; the one at 1.5 s is the next to be shown.
TEST(VideoStreamStatistics, TheStatusLineChangesAtMostOnceASecond) {
    Sampling s;
    ReceiverStatistics statistics;
    statistics.framesEnqueued = 60;
    statistics.roundTripMilliseconds = 12;
    std::vector<std::string> seen;
    for (int i = 0; i < 10; ++i) {  // 0.3 s apart
        s.sample(statistics);
        if (seen.empty() || seen.back() != s.h.row(s.id)->status) {
            seen.push_back(s.h.row(s.id)->status);
        }
        statistics.roundTripMilliseconds += 1;
    }
    // Published at 0.3, 1.5 and 2.7 s (each a second or more after the last).
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0].find("RTT 12 ms"), std::string::npos) << seen[0];
}

// A report may arrive before a stream exists or after it has gone, and must then neither end
// anything nor fail. A request for a key frame reaches the session even before its capture start
// has returned.
TEST(VideoStreamStatistics, StatisticsWithoutAStreamAreLeftAlone) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    EXPECT_FALSE(h.controller->adaptStream(id, {}, 1));
    h.startSession(id);
    h.controller->requestKeyFrame(id);
    EXPECT_EQ(h.sessions->last()->keyFrames, 1);
}

// --- rebind ----------------------------------------------------------------------------

DeviceID idStartingWith(const char* prefix) {
    // The two hex digits of the prefix complete the first group of eight, so the prefix alone
    // decides how the IDs sort. Parsing fails loudly on a prefix of another length.
    return DeviceID{
        Uuid::parse(std::string(prefix) + "000000-0000-0000-0000-000000000001").value()};
}

// The receivers are added with 1A first, so an order taken from their arrival would show. The
// rebinds run one after another, and the second waits until the first has been answered.
TEST(VideoStreamRebind, RebindsInUUIDOrderOnceSettledAndSkipsReplacedSessions) {
    VideoStreamHarness h;
    auto one = testing::displayReceiverDescriptor(idStartingWith("1A"));
    auto zero = testing::displayReceiverDescriptor(idStartingWith("0F"));
    h.addReceiver(&one);
    h.addReceiver(&zero);
    auto s1 = h.startCapture(one.id);
    auto s0 = h.startCapture(zero.id);
    h.mainActor->advance(1s);  // the rebinds the starts scheduled
    while (!s0->refreshes.empty()) FakeVideoStreamSession::complete(s0->refreshes);
    while (!s1->refreshes.empty()) FakeVideoStreamSession::complete(s1->refreshes);
    h.mainActor->runUntilIdle();
    // Drops what the starts themselves caused, so that the counts below concern only the refresh
    // scheduled here.
    s0->refreshes.clear();
    s1->refreshes.clear();

    h.controller->scheduleDisplayTopologyCaptureRefresh();
    h.mainActor->advance(200ms);
    h.controller->scheduleDisplayTopologyCaptureRefresh();  // supersedes the first
    // 549 ms after the first request and 349 ms after the second. The first would have fired at
    // 350 ms, so an empty list shows that the second request restarted the wait.
    h.mainActor->advance(349ms);
    EXPECT_TRUE(s0->refreshes.empty());
    h.mainActor->advance(1ms);
    ASSERT_EQ(s0->refreshes.size(), 1u);
    EXPECT_TRUE(s1->refreshes.empty());  // one at a time, 0F first
    FakeVideoStreamSession::complete(s0->refreshes);
    h.mainActor->runUntilIdle();
    ASSERT_EQ(s1->refreshes.size(), 1u);
    FakeVideoStreamSession::complete(s1->refreshes);
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(h.controller->hasPendingCaptureRefresh());
    // Two requests led to a single rebind of each session.
    EXPECT_TRUE(s0->refreshes.empty());
}

// The first attempt comes 350 ms after the start, the retries 50 ms apart. After 4 busy answers
// the fifth attempt succeeds and the receiver stays. After 20 busy answers, about a second of
// retries, there is no further attempt and the receiver is closed.
TEST(VideoStreamRebind, ABusyCaptureIsRetriedTwentyTimesThenClosed) {
    for (const int failures : {4, 20}) {
        VideoStreamHarness h;
        const DeviceID id = h.addReceiver();
        auto session = h.startCapture(id);
        h.mainActor->advance(350ms);
        for (int i = 0; i < failures && !session->refreshes.empty(); ++i) {
            FakeVideoStreamSession::complete(
                session->refreshes,
                sessionError(HostStreamSessionErrorCase::captureTransitionInProgress));
            h.mainActor->advance(50ms);
        }
        if (failures < 20) {
            ASSERT_EQ(session->refreshes.size(), 1u);
            FakeVideoStreamSession::complete(session->refreshes);
            h.mainActor->runUntilIdle();
            EXPECT_TRUE(h.cleanups.empty());
        } else {
            ASSERT_EQ(h.cleanups.size(), 1u);
            EXPECT_EQ(h.cleanups[0].second,
                      "화면 구성 변경 뒤 영상 캡처가 응답하지 않아 안전하게 연결을 종료했습니다.");
        }
    }
}

// An invalidated session is one that is already being replaced, and its successor binds to the
// current displays by itself. Closing the receiver for it would break off that rebuild, so only
// the other error leads to a cleanup.
TEST(VideoStreamRebind, OtherFailuresCloseTheReceiverUnlessItsSessionIsBeingRebuilt) {
    struct Case {
        std::exception_ptr error;
        bool closes;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("캡처 없음")), true},
        {sessionError(HostStreamSessionErrorCase::invalidated), false},
    };
    for (const auto& c : cases) {
        VideoStreamHarness h;
        const DeviceID id = h.addReceiver();
        auto session = h.startCapture(id);
        h.mainActor->advance(350ms);
        FakeVideoStreamSession::complete(session->refreshes, c.error);
        h.mainActor->runUntilIdle();
        EXPECT_EQ(h.cleanups.size(), c.closes ? 1u : 0u);
        if (c.closes) {
            EXPECT_EQ(h.cleanups[0].second, "화면 구성 변경 뒤 영상 캡처 재결속 실패: 캡처 없음");
        }
    }
}

// A rebind waits until no teardown is in progress, since a display that is being released changes
// the layout once more. Here the teardown of b never ends, so the wait has to give up and close
// the remaining receiver a.
TEST(VideoStreamRebind, ATeardownThatNeverEndsTimesTheRebindOut) {
    VideoStreamHarness h;
    const DeviceID a = h.addReceiver();
    auto sa = h.startCapture(a);
    // Both receivers are confirmed because the test runs for more than 6 seconds. Otherwise the
    // first-frame timeout at 5 seconds would clean them up first.
    h.confirm(a);
    const DeviceID b = h.addReceiver();
    auto sb = h.startCapture(b);
    h.confirm(b);
    h.controller->endStreams(b);  // its session never reports stopped
    h.pending.erase(b);
    h.controller->scheduleDisplayTopologyCaptureRefresh();
    // The settle time of 350 ms and 119 checks of 50 ms make 6300 ms, one check before the limit.
    // The next 50 ms complete the 120th check, at 6350 ms.
    h.mainActor->advance(350ms + 119 * 50ms);
    // The message is evaluated only when the expectation fails, that is, when the list has an
    // entry to read.
    EXPECT_TRUE(h.cleanups.empty()) << h.cleanups.front().second;
    EXPECT_TRUE(sa->refreshes.empty());
    h.mainActor->advance(50ms);
    EXPECT_EQ(h.publisher.state().statusMessage,
              "화면 구성 변경 뒤 기존 확장 화면의 영상 재결속을 안전하게 완료하지 못했습니다.");
    ASSERT_EQ(h.cleanups.size(), 1u);
    EXPECT_EQ(h.cleanups[0],
              std::make_pair(a, std::string("화면 구성 변경이 안정되지 않아 기존 화면 연결을 "
                                            "안전하게 종료했습니다.")));
    EXPECT_FALSE(h.controller->hasPendingCaptureRefresh());
    sb->finishStop();
    sa->finishStop();
    h.mainActor->runUntilIdle();
}

// Another client of the display system moved the receiver's display: its
// capture is rebound once settled. It removed it: the receiver's connection
// ends and the display is released. Only the receiver's current display
// counts.
TEST(VideoStreamRebind, AChangedDisplayIsReboundAndALostOneEndsItsReceiver) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto session = h.startCapture(id);
    h.confirm(id);
    h.mainActor->advance(1s);  // the rebind the start scheduled
    while (!session->refreshes.empty()) FakeVideoStreamSession::complete(session->refreshes);
    h.mainActor->runUntilIdle();
    const std::uint32_t displayID = h.displays->displays().at(id).displayID;

    // Three reports that do not match: a change and a loss of another display ID for this
    // receiver, and a loss of the right display ID for an unknown receiver. A receiver and its
    // display have to match together, or a late report about an old display would hit the new one.
    h.controller->handleDisplayChanged(id, displayID + 1);
    h.controller->handleDisplayLost(id, displayID + 1);
    h.controller->handleDisplayLost(DeviceID::random(), displayID);
    h.mainActor->advance(1s);
    EXPECT_TRUE(session->refreshes.empty());
    EXPECT_TRUE(h.cleanups.empty());

    h.controller->handleDisplayChanged(id, displayID);
    h.mainActor->advance(349ms);
    EXPECT_TRUE(session->refreshes.empty());
    h.mainActor->advance(1ms);
    ASSERT_EQ(session->refreshes.size(), 1u);
    FakeVideoStreamSession::complete(session->refreshes);
    h.mainActor->runUntilIdle();
    EXPECT_TRUE(h.cleanups.empty());

    // The cleanup happens within the call, before the main actor runs. The stop of the session and
    // the release of the display follow later, as in any other teardown.
    h.controller->handleDisplayLost(id, displayID);
    ASSERT_EQ(h.cleanups.size(), 1u);
    EXPECT_EQ(h.cleanups[0],
              std::make_pair(id, std::string(VideoStreamController::kDisplayLostReason)));
    h.mainActor->runUntilIdle();
    ASSERT_EQ(session->stops.size(), 1u);
    session->finishStop();
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(h.displays->displays().contains(id));
    // A report that arrives after the release changes nothing.
    h.controller->handleDisplayLost(id, displayID);
    EXPECT_EQ(h.cleanups.size(), 1u);
}

// --- frame numbering -------------------------------------------------------------------

TEST(VideoStreamNonce, ARebuiltRecordOfThePairingKeepsNumberingANewPairingBeginsAgain) {
    VideoStreamHarness h;
    const DeviceID id = h.addReceiver();
    auto first = h.startCapture(id);
    auto numbers = first->request.frameSequenceSource;
    std::set<std::pair<std::uint16_t, std::uint64_t>> nonces;
    for (int i = 0; i < 5; ++i) nonces.insert({first->request.streamID, numbers->next()});

    // A full copy of the record, session keys included. Putting it back later stands for the same
    // pairing, which adding a new receiver would not.
    const PendingReceiver kept = h.pending.at(id);
    h.controller->endStreams(id);
    h.pending.erase(id);
    h.mainActor->runUntilIdle();
    first->finishStop();
    h.mainActor->runUntilIdle();
    h.pending.insert_or_assign(id, kept);  // rebuilt for the same paired connection
    auto second = h.startCapture(id);
    ASSERT_TRUE(second);
    // With equal stream IDs, the number alone has to keep the pairs apart. If the second session
    // counted from the beginning again, the inserts below would find pairs already in the set.
    EXPECT_EQ(second->request.streamID, first->request.streamID);  // equal tokens
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(
            nonces.insert({second->request.streamID, second->request.frameSequenceSource->next()})
                .second);
    }

    h.controller->endStreams(id);
    h.pending.erase(id);
    h.mainActor->runUntilIdle();
    second->finishStop();
    h.mainActor->runUntilIdle();
    PendingReceiver repaired = kept;
    // Another video key makes this a new pairing. Numbers used under the old key cannot collide
    // with it, so the third session gets a source of its own that begins at 0.
    repaired.peer.sessionKeys.hostToReceiverVideo = SymmetricKey(Bytes(32, 0x43));
    h.pending.insert_or_assign(id, repaired);
    auto third = h.startCapture(id);
    ASSERT_TRUE(third);
    EXPECT_NE(third->request.frameSequenceSource, numbers);
    EXPECT_EQ(third->request.frameSequenceSource->next(), 0u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
