/*
 * Takes host models through start, stop, suspension and quit on virtual time, and checks the
 * published status texts against what is really running: the discovery browse, the cursor
 * pipeline, the displays and the connections. The usual path is to prepare the harness, build the
 * model, start it and settle the queues. What a test reads between a call and the next settle() is
 * the part the model does at once; the rest waits in the queues. Waits measured in time end only
 * when the test advances the clock, which lets a test stand just before and just at a deadline.
 */
#include <gtest/gtest.h>

#include "app/model/lifecycle/shutdown_sequence.hpp"
#include "app/model/settings/host_settings_keys.hpp"
#include "app/model/shell/host_application_delegate.hpp"
#include "app/model/shell/host_service_handlers.hpp"
#include "host_app_model_fixture.hpp"
#include "tests/app/model/road_model_harness.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::ModelHarness;
using testing::StatusRecorder;

// Makes a ready session with a fresh random id and puts the same role bits in all three role
// fields. In the cases below 3 stands for a display receiver, 2 for an audio-only one and 4 for
// one with a sensor alone.
ConnectedDeviceSessionSummary session(std::uint8_t activeRoles, std::string name = "iPad") {
    return ConnectedDeviceSessionSummary{
        DeviceID{Uuid::random()},        std::move(name),
        DeviceSessionRoles(activeRoles), DeviceSessionRoles(activeRoles),
        DeviceSessionRoles(activeRoles), DeviceSessionConnectionPhase::ready};
}

// Before any flow has run, each status line says what its flow offers.
TEST(HostAppModelState, EveryStatusLineStartsWithWhatItsFlowOffers) {
    // The model is built but not started, so these texts come from its initial state.
    ModelHarness harness;
    auto model = harness.makeModel();
    const HostPublishedState& s = model->state();
    EXPECT_EQ(s.programAudioStatus,
              "컴퓨터에서 재생 중인 음악·영상 소리를 수신 기기로 보낼 수 있습니다.");
    EXPECT_EQ(s.stereoTestStatus,
              "연결 후 낮은 음량의 좌·우 식별음으로 스피커를 확인할 수 있습니다.");
    EXPECT_EQ(s.synchronizedSurroundPulseStatus,
              "오디오 역할 기기 2대 이상에서 공통 시각 예약 펄스를 시험할 수 있습니다.");
    EXPECT_EQ(s.acousticCalibrationStatus,
              "두 기기에서 직접 허용하면 짧은 측정음으로 기기 사이 거리를 제안할 수 있습니다.");
    EXPECT_EQ(s.roomAcousticMeasurementStatus,
              "iPhone을 청취 위치에 두면 각 iPad의 룸 응답을 순서대로 측정할 수 있습니다.");
    EXPECT_EQ(
        s.listenerLocalizationStatus,
        "각 기기의 내장 마이크로 사용자의 한 번의 ‘탁!’을 듣고 청취 방향을 제안할 수 있습니다.");
}

TEST(HostAppModelStart, StartsDiscoveryAndReportsSearching) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.settle();
    EXPECT_TRUE(model->isRunning());
    EXPECT_EQ(model->state().statusMessage, "주변 기기를 찾는 중입니다.");
    // Counts the browses open at the service itself, so a second start that opened another one
    // would show as 2 even if the status text stayed the same.
    EXPECT_EQ(harness.discovery->activeBrowseCount(), 1u);
    model->start();  // a second start changes nothing
    harness.settle();
    EXPECT_EQ(harness.discovery->activeBrowseCount(), 1u);
}

TEST(HostAppModelStart, TheCursorPipelineRunsWithTheHost) {
    ModelHarness harness;
    auto model = harness.makeModel();
    EXPECT_FALSE(model->cursorPipeline().isRunning());
    model->start();
    harness.settle();
    EXPECT_TRUE(model->cursorPipeline().isRunning());
    model->stop();
    // settle() runs what is due but is not what moves the clock, so the time is advanced first to
    // bring work timed within the next five seconds due.
    harness.mainActor.advance(std::chrono::seconds(5));
    harness.settle();
    EXPECT_FALSE(model->cursorPipeline().isRunning());

    // A second host whose pointer source is unavailable. The cursor is optional: the start goes
    // through, and the usual text gets a hint on how to enable it.
    ModelHarness without;
    without.pointer->setAvailable(false);
    auto host = without.makeModel();
    host->start();
    without.settle();
    EXPECT_TRUE(host->isRunning());  // the host starts all the same
    EXPECT_EQ(
        host->state().statusMessage,
        "주변 기기를 찾는 중입니다. 저지연 커서를 사용하려면 X11 세션에서 호스트를 실행하세요.");
}

// A failure of the event tap after the start is said in the status line,
// while the host runs; one that arrives after the stop is not.
TEST(HostAppModelCallbacks, ALostPointerMonitorIsReported) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.settle();
    // Fails the source after the pipeline is running, which is a different path from a source that
    // is unavailable at the start.
    harness.pointer->fail();
    harness.settle();
    EXPECT_EQ(model->state().statusMessage,
              "저지연 커서 입력 감시 오류: X 서버에서 포인터 움직임을 받을 수 없어 감시할 수 "
              "없습니다.");

    model->stop();
    harness.mainActor.advance(std::chrono::seconds(5));
    harness.settle();
    // Keeps the final text of the stop, so the late error can be shown to leave it untouched.
    const std::string stopped = model->state().statusMessage;
    ASSERT_FALSE(model->isRunning());
    // Calls the error handler directly to stand for a report that was already under way when the
    // host stopped.
    model->cursorPipeline().onError(
        HostCursorPipelineError(HostCursorPipelineErrorCase::sequenceExhausted));
    harness.settle();
    EXPECT_EQ(model->state().statusMessage, stopped);
}

// Each case breaks one thing a start depends on. The host must then stay stopped, give the reason
// and open no browse, so a refusal leaves nothing half started.
TEST(HostAppModelStart, RefusalsLeaveTheHostStoppedWithTheirText) {
    struct Case {
        const char* what;
        std::function<void(ModelHarness&)> edit;
        std::string expected;
    };
    // A locked store and an absent secret service are different errors but lead to the same text,
    // since the user has the same thing to check. The runtime case shows its code, 12, in the
    // message.
    const Case cases[] = {
        {"virtual display runtime unusable", [](ModelHarness& h) { h.displays.code = 12; },
         "이 Linux에는 필요한 가상 화면 구성요소가 없습니다(진단 12). 이 컴퓨터에서는 연결 "
         "서비스를 "
         "시작하지 않았습니다."},
        {"secret store locked",
         [](ModelHarness& h) {
             h.secrets.failAlways(InMemorySecretStore::Operation::read,
                                  secret_status::interactionNotAllowed);
         },
         "호스트 암호화 신원을 키링에서 불러오지 못했습니다. 키링 접근을 확인한 뒤 앱을 "
         "다시 여세요."},
        {"no secret service",
         [](ModelHarness& h) {
             h.secrets.failAlways(InMemorySecretStore::Operation::read,
                                  secret_status::notAvailable);
         },
         "호스트 암호화 신원을 키링에서 불러오지 못했습니다. 키링 접근을 확인한 뒤 앱을 "
         "다시 여세요."},
    };
    for (const auto& c : cases) {
        ModelHarness harness;
        // Has to come before makeModel(), because the model loads its identity from the secret
        // store while it is being built.
        c.edit(harness);
        auto model = harness.makeModel();
        model->start();
        harness.settle();
        EXPECT_FALSE(model->isRunning()) << c.what;
        EXPECT_EQ(model->state().statusMessage, c.expected) << c.what;
        EXPECT_EQ(harness.discovery->activeBrowseCount(), 0u) << c.what;
    }
}

TEST(HostAppModelStart, AnUnreadableSecretStoreNeverCreatesANewIdentity) {
    ModelHarness harness;
    harness.secrets.failAlways(InMemorySecretStore::Operation::read, secret_status::notAvailable);
    auto model = harness.makeModel();
    // No start() is needed for this: the identity is already loaded or missing once the model is
    // built.
    EXPECT_FALSE(model->hasIdentity());
    // A failed read is not taken to mean that no identity exists. Writing a new one here could
    // replace an identity that is merely out of reach for now.
    EXPECT_EQ(harness.secrets.itemCount(), 0u);

    // The next launch, with the store reachable again, creates it once and
    // then keeps it.
    harness.secrets.clearFailures();
    // A second model on the same harness stands for the next launch, as it finds the same stores.
    auto second = harness.makeModel();
    EXPECT_TRUE(second->hasIdentity());
    EXPECT_EQ(harness.secrets.itemCount(), 1u);
}

TEST(HostAppModelStop, StartIsRefusedWhileStoppingAndWorksAfterwards) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.settle();

    bool stopped = false;
    model->stop([&] { stopped = true; });
    // Read before the queues run: the model leaves the running state and enters the stopping state
    // within the call to stop() itself.
    EXPECT_TRUE(model->isStopping());
    EXPECT_FALSE(model->isRunning());
    // A start in this window would bring services up while the shutdown is still taking them down.
    model->start();
    EXPECT_FALSE(model->isRunning());

    // Runs the rest of the shutdown. The stopping state has to be over afterwards, or the next
    // start would be refused as well.
    harness.settle();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(model->isStopping());
    model->start();
    harness.settle();
    EXPECT_TRUE(model->isRunning());
}

TEST(HostAppModelStop, TwoStopsShareOneShutdown) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.settle();
    // Subscribed after the start, so the list holds only the texts of the stop.
    StatusRecorder statuses(*model);
    int completions = 0;
    model->stop([&] { ++completions; });
    // The second call joins the shutdown in progress. Both callbacks run, but the texts appear as
    // one pair; two separate shutdowns would have recorded four.
    model->stop([&] { ++completions; });
    harness.settle();
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(statuses.texts,
              (std::vector<std::string>{"기기 연결을 안전하게 종료하는 중입니다.",
                                        "모든 기기 연결을 안전하게 종료했습니다."}));
}

// The model was never started, so there is no shutdown to go through: no stopping state and no
// status text. The callback must still run, because a caller may be waiting for it.
TEST(HostAppModelStop, WithNothingActiveReturnsAtOnce) {
    ModelHarness harness;
    auto model = harness.makeModel();
    StatusRecorder statuses(*model);
    bool stopped = false;
    model->stop([&] { stopped = true; });
    EXPECT_FALSE(model->isStopping());
    harness.settle();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(statuses.texts.empty());
}

TEST(HostAppModelStop, TextsFollowWhatWasRunning) {
    struct Case {
        const char* what;
        std::vector<ConnectedDeviceSessionSummary> sessions;
        // Whether the case also publishes a display row for its receiver.
        bool display;
        std::string during;
        std::string after;
    };
    // The pair of texts depends on what was connected when the stop began: a display, audio alone,
    // or neither of them, which gets the general wording.
    const Case cases[] = {
        {"display receiver",
         {session(3)},
         true,
         "입력·영상·오디오를 정리하고 연결을 안전하게 종료하는 중입니다.",
         "모든 확장 화면 연결을 안전하게 종료했습니다."},
        {"audio-only receiver",
         {session(2)},
         false,
         "공통 시계·오디오 통로를 정리하고 오디오 전용 연결을 안전하게 종료하는 중입니다.",
         "모든 오디오 전용 연결을 안전하게 종료했습니다."},
        {"sensor only",
         {session(4)},
         false,
         "기기 연결을 안전하게 종료하는 중입니다.",
         "모든 기기 연결을 안전하게 종료했습니다."},
    };
    for (const auto& c : cases) {
        ModelHarness harness;
        auto model = harness.makeModel();
        model->start();
        harness.settle();
        // The sessions are put into the state by hand, with no real connection behind them, so
        // settling is enough to finish the stop and no time has to pass.
        model->setConnectedDeviceSessions(c.sessions);
        if (c.display) {
            // Uses the session's own id, so the session and the display row describe one receiver.
            model->setConnectedDisplays({ConnectedDisplaySummary{c.sessions[0].id, "iPad",
                                                                 DisplayMode{2048, 1536, 2, 60}}});
        }
        // Created after the sessions are set and the start has settled, which leaves exactly the
        // two texts of the stop to record.
        StatusRecorder statuses(*model);
        model->stop();
        harness.settle();
        EXPECT_EQ(statuses.texts, (std::vector<std::string>{c.during, c.after})) << c.what;
        EXPECT_TRUE(model->state().connectedDeviceSessions.empty()) << c.what;
        EXPECT_TRUE(model->state().connectedDisplays.empty()) << c.what;
        // The head pointer's screen directions go with the connections.
        EXPECT_EQ(model->state().headPointerFocusStatus,
                  "연결 종료로 화면 방향 등록을 안전하게 지웠습니다.")
            << c.what;
    }
}

// A pairing that waits for its code is the last connection left: it is
// closed with the receivers, in its phase, and its connection gets the same
// pause before the final text as a goodbye would.
TEST(HostAppModelStop, AnUnfinishedPairingAloneStillGetsTheGracefulPause) {
    using namespace std::chrono_literals;
    testing::RoadModel r;
    testing::SimulatedReceiverApp receiver;
    receiver.name = "처음 보는 iPad";
    r.start();
    r.connector->answering = &receiver;
    r.model->connectReceiver(r.nearby(receiver), DeviceSessionRoles::audio);
    // The receiver showing a code means that the pairing has reached the point where it waits for
    // the user. Failing here prints the status text, which tells how far the connection got.
    ASSERT_TRUE(r.pumpUntil([&] { return receiver.displayedCode.has_value(); })) << r.status();
    ASSERT_TRUE(r.model->hasActivePairing());
    // Rules out other connections in progress, so the pause below can only be due to the pairing.
    ASSERT_TRUE(r.model->pendingReceivers().empty());

    StatusRecorder statuses(*r.model);
    bool stopped = false;
    r.model->stop([&] { stopped = true; });
    // Runs the queues without moving time: the pairing is closed already, but the stop is still
    // waiting.
    r.pump();
    EXPECT_FALSE(r.model->hasActivePairing());
    EXPECT_EQ(r.status(), "기기 연결을 안전하게 종료하는 중입니다.");
    // One millisecond short of the wait the stop must not be finished, and with that last
    // millisecond it must be. Testing both sides pins the length of the pause.
    r.advance(ShutdownSequence::gracefulCloseWait - 1ms);
    r.pump();
    EXPECT_FALSE(stopped);
    r.advance(1ms);
    r.pump();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(statuses.texts,
              (std::vector<std::string>{"기기 연결을 안전하게 종료하는 중입니다.",
                                        "모든 기기 연결을 안전하게 종료했습니다."}));
}

TEST(HostAppModelStop, ReleasesDiscoveryThenDisplaysAndResetsTheLayout) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.settle();
    ASSERT_EQ(harness.discovery->activeBrowseCount(), 1u);
    // Makes hasDisplays() true, so that the stop has a display to release.
    harness.displays.displayCount = 1;

    // By the time the displays go, discovery is already off and its lists
    // are empty.
    std::optional<DiscoveryState> discoveryWhenDisplaysReleased;
    auto events = harness.displays.events;
    // Releasing the displays only adds an entry to the event list, so the first model change after
    // that entry is where the discovery state is noted. The check for an empty optional keeps
    // later changes from overwriting it.
    auto subscription = model->changes().subscribe([&] {
        if (!events->empty() && !discoveryWhenDisplaysReleased) {
            discoveryWhenDisplaysReleased = model->state().discoveryState;
        }
    });
    model->stop();
    harness.settle();
    // One entry also shows that the displays were released once and not again by a later step.
    EXPECT_EQ(*events, (std::vector<std::string>{"releaseAllDisplays"}));
    EXPECT_EQ(discoveryWhenDisplaysReleased, DiscoveryState::stopped());
    EXPECT_EQ(harness.discovery->activeBrowseCount(), 0u);
    EXPECT_EQ(model->state().discoveryState, DiscoveryState::stopped());
    // Fatal, because the next line takes a reference to the first display. Only the host's own
    // screen is left, as the primary one at the origin.
    ASSERT_EQ(model->layout().displays.size(), 1u);
    const DisplayNode& main = model->layout().displays[0];
    EXPECT_EQ(main.id, model->hostID());
    EXPECT_TRUE(main.isPrimary);
    EXPECT_EQ(main.origin, (DisplayPoint{0, 0}));
    // The fixture's main display is 1511.5 by 981.4, and the layout holds whole numbers: 1511.5
    // rounds up to 1512 and 981.4 down to 981.
    EXPECT_EQ(main.size, (DisplaySize{1512, 981}));
}

TEST(HostAppModelStop, UserPausesOfAutomaticReconnectSurviveASuspensionStop) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.settle();
    model->setConnectedDeviceSessions({session(3)});
    DeviceID paused{Uuid::random()};
    // A different id from that of the connected session, so it can survive only as a remembered
    // pause and not through the session list, which the stop empties.
    model->suppressAutomaticReconnect(paused);  // what "disconnect" leaves behind

    auto delegate = std::make_shared<HostApplicationDelegate>(harness.mainActor);
    // Connects the delegate to the model, so the suspension calls below stop and restart the host
    // with no direct call to stop() or start().
    installHostServiceHandlers(*delegate, model);
    delegate->beginSecuritySuspension(HostApplicationDelegate::SecuritySuspension::sleep);
    harness.settle();
    EXPECT_FALSE(model->isRunning());
    delegate->endSecuritySuspension(HostApplicationDelegate::SecuritySuspension::sleep);
    harness.settle();
    EXPECT_TRUE(model->isRunning());
    // The restart after the suspension must not reconnect a device the user had disconnected, so
    // the stop may not clear this set along with the connections.
    EXPECT_TRUE(model->state().automaticReconnectSuppressed.contains(paused));
}

TEST(HostAppModelStop, AQuitIsAnsweredOnlyAfterTheOrderlyStop) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.settle();
    auto delegate = std::make_shared<HostApplicationDelegate>(harness.mainActor);
    installHostServiceHandlers(*delegate, model);
    // Stays empty until the reply arrives. Comparing it with the final text therefore checks two
    // things: that the quit was answered at all, and that the stop had already finished at that
    // moment.
    std::optional<std::string> statusWhenReplied;
    auto reply = delegate->replyToTerminationRequest(
        [&](bool) { statusWhenReplied = model->state().statusMessage; });
    // The immediate answer only defers the quit; the callback gives the real one later.
    EXPECT_EQ(reply, HostApplicationDelegate::TerminateReply::terminateLater);
    harness.settle();
    EXPECT_EQ(statusWhenReplied, "모든 기기 연결을 안전하게 종료했습니다.");
    EXPECT_FALSE(model->isRunning());
}

TEST(HostAppModelStop, AmbienceMaintenanceTextsAcrossStartAndStop) {
    ModelHarness harness;
    // Stored before the model is built, so that it finds the feature switched on.
    harness.memoryDefaults.set(host_settings_keys::automaticAmbienceAdaptiveEnabled, true);
    auto model = harness.makeModel();
    // Asked for before the host runs, so the text promises a schedule once it starts. After a
    // start and a stop the same line speaks of resuming.
    model->scheduleAutomaticAmbienceMaintenance();
    EXPECT_EQ(model->state().automaticAmbienceAdaptiveRuntimeStatus,
              "호스트를 시작하면 30분 주기 안전 점검을 예약합니다.");
    model->start();
    harness.settle();
    model->stop();
    harness.settle();
    EXPECT_EQ(model->state().automaticAmbienceAdaptiveRuntimeStatus,
              "호스트를 다시 시작하면 30분 주기 안전 점검을 재개합니다.");
}

// With the virtual-display runtime usable, a display attempt that finds
// only screen recording missing opens the assistant and takes its first
// step; with the runtime unusable it only opens the assistant.
TEST(HostAppModelConnection, OnlyAMissingScreenRecordingStartsTheAssistantsStep) {
    for (const bool runtimeUsable : {true, false}) {
        SCOPED_TRACE(runtimeUsable ? "runtime usable" : "runtime unusable");
        ModelHarness harness;
        harness.permissions.set(HostPermission::screenCapture, false);
        auto model = harness.makeModel();
        model->start();
        harness.settle();
        ASSERT_TRUE(model->isRunning());
        // Changed only after the start, which would be refused with an unusable runtime. The
        // display attempt then meets the new code.
        if (!runtimeUsable) harness.displays.code = 3;
        model->setManualAddress("192.168.0.10");
        model->connectManualAddress();
        harness.settle();
        EXPECT_TRUE(model->state().isShowingPermissionSetup);
        // This stored flag shows whether the screen capture prompt was taken, and a key that was
        // never written counts as no. The assistant opens in both rounds, so the flag is what
        // tells them apart.
        EXPECT_EQ(harness.memoryDefaults.boolean("Quorvel.Host.Permission.ScreenCapturePrompted.v1")
                      .value_or(false),
                  runtimeUsable);
    }
}

TEST(HostAppModelCallbacks, BrowserReportsAfterAStopAreDropped) {
    ModelHarness harness;
    ServiceBrowseResult result;
    result.service = ServiceName{"Living Room iPad", "_quorvel._tcp", "local."};
    result.interfaces = {NetworkInterface{"eth0", 2, NetworkInterfaceType::wiredEthernet}};
    // Added before the start, so the first browse finds it and the list has one entry to lose.
    harness.discovery->addService(result);
    auto model = harness.makeModel();
    model->start();
    harness.settle();
    EXPECT_EQ(model->state().discoveredReceivers.size(), 1u);

    model->stop();
    harness.settle();
    EXPECT_TRUE(model->state().discoveredReceivers.empty());
    // Sends the browse results again after the stop, as a late report would. The list was emptied
    // by the stop and must not fill up again while the host is off.
    harness.discovery->redeliver();
    harness.settle();
    EXPECT_TRUE(model->state().discoveredReceivers.empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
