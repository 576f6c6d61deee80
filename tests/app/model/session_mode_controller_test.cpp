/*
 * Drives a session mode controller against a simulated receiver app and checks how a connected
 * device is moved between display, speaker and combined use. ModeHarness puts the controller on
 * the connection rig: connectReady() brings an app to the ready phase, a test then requests a
 * change or a speaker upgrade, and passes() moves virtual time on. pumpUntil() lets queues and
 * sockets catch up, so it belongs before expectations on what the app has received. Results are
 * read from the published state, the app's received messages, the connector's and the cable
 * client's request lists, and the roles remembered in defaults. Failure deadlines are reached by
 * exact counts of passes or milliseconds, so extra advances in a test shift its numbers.
 */
#include "app/model/connection/session_mode_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "app/model/connection/trusted_receivers.hpp"
#include "tests/app/model/connection_controller_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// In defaults these roles read as 1, 2 and 3, in this order. The expectations on remembered()
// below compare with those raw numbers.
constexpr DeviceSessionRoles kDisplay = DeviceSessionRoles::display;
constexpr DeviceSessionRoles kAudio = DeviceSessionRoles::audio;
constexpr DeviceSessionRoles kBoth = DeviceSessionRoles::displayAndAudio;

// The road's rig with the session modes on top. The sockets' idle limits are
// off: the tests move virtual time by tens of seconds without pumping them.
struct ModeHarness : ConnectionHarness {
    std::shared_ptr<SessionModeController> modes;

    ModeHarness() {
        // The limits are set in the constructor so that they are in place before a test opens its
        // first connection.
        connector->timeouts = ControlConnectionTimeouts{15, 180, 1e6, std::nullopt, std::nullopt};
        // The controller works on the rig's own objects, so a test can look at or edit the same
        // defaults, streams and reconnect state. The lambda counts the refreshes the controller
        // asks for, which lets a test prove that none happened.
        modes = SessionModeController::create(
            SessionModeController::Services{*mainActor, defaults, *controller, reconnect,
                                            programAudio, streams, [this] { ++refreshes; }},
            publisher);
        // Passes the end of a receiver on to the mode controller, together with whether the user
        // caused it. The test of the user's disconnect relies on this link to see the change
        // dropped.
        onReceiverEnded = [this](const DeviceID& receiver, bool byUser) {
            modes->receiverEnded(receiver, byUser);
        };
    }
    // The hook goes first because its lambda dereferences modes, and the base harness with its
    // connections is destroyed after this body. An ending reported during that teardown would
    // otherwise reach an empty pointer.
    ~ModeHarness() {
        onReceiverEnded = nullptr;
        modes.reset();
    }

    static SimulatedReceiverApp app(std::string name) {
        SimulatedReceiverApp receiver;
        receiver.name = std::move(name);
        return receiver;
    }

    // Gives null when the receiver has no pending entry, which the tests read as "torn down". The
    // pointer leads into the controller's own container, so fetch it again after a step that can
    // remove the entry.
    const PendingReceiver* record(const SimulatedReceiverApp& app) const {
        auto found = controller->pending().find(app.id);
        return found == controller->pending().end() ? nullptr : &found->second;
    }
    // Compares the roles that were requested, not those that are ready. It is therefore true from
    // admission on, while the session may still be waiting for its channels.
    bool admittedWith(const SimulatedReceiverApp& app, DeviceSessionRoles roles) const {
        const auto* pending = record(app);
        return pending != nullptr && pending->connectionState.request().roles == roles;
    }
    // Sets what the host believes about the device without a message from the app. With no
    // platform the descriptor is removed, which the mode checks treat like a Mac.
    void describe(const SimulatedReceiverApp& app, std::optional<DevicePlatform> platform) {
        controller->updatePending(app.id, [&](PendingReceiver& pending) {
            if (!platform) return pending.descriptor.reset();
            ReceiverDescriptor descriptor{app.id, app.name, {}};
            descriptor.capabilities.platform = *platform;
            pending.descriptor = descriptor;
        });
    }
    // Empty when nothing has been stored for this receiver yet.
    std::optional<std::int64_t> remembered(const SimulatedReceiverApp& app) const {
        return defaults.integer(RememberedSessionRoles::key(app.id));
    }

    // Waits until the receiver is admitted and has heard of its session: a
    // goodbye sent before the pairing has fully settled on its queue closes
    // the connection without the reason.
    void admitted(const SimulatedReceiverApp& app) {
        // Counted before pumping, so that on a second connection an older request does not satisfy
        // the wait. The app has to receive one more than it already had.
        const auto heard = app.requestedRoles().size();
        ASSERT_TRUE(pumpUntil([&] {
            return record(app) != nullptr && app.requestedRoles().size() > heard;
        })) << status();
    }

    // A trusted iPad, nearby, admitted by the user with `roles` and ready.
    void connectReady(SimulatedReceiverApp& app, DeviceSessionRoles roles,
                      std::optional<DevicePlatform> platform = DevicePlatform::iPadOS) {
        // The order matters: trust comes first so that no code is needed, and the connector must
        // know which app answers before the connection is opened. The platform is filled in after
        // admission, because the record it is written to does not exist earlier. An ASSERT that
        // fails in here leaves this helper, not the calling test.
        trust(app, clock.wallNow());
        connector->answering = &app;
        set([&](HostPublishedState& s) { s.discoveredReceivers = {nearby(app)}; });
        controller->connectReceiver(nearby(app), false, roles);
        admitted(app);
        describe(app, platform);
        // Stands in for the media channels reporting that they are up. All the connected roles are
        // reported at once, so the phase goes straight to ready, and the roles are remembered as a
        // side effect.
        modes->markDeviceSessionRoleReady(app.id, roles);
        ASSERT_EQ(record(app)->connectionState.phase(), DeviceSessionConnectionPhase::ready);
    }

    // Runs `count` passes of the loop (0.25 s each).
    void passes(int count) {
        // One advance for each pass, so 8 passes are 2 s, 32 are 8 s and 160 are 40 s of virtual
        // time.
        for (int pass = 0; pass < count; ++pass) mainActor->advance(250ms);
    }
};

// The goodbye the app receives when its session is closed for a switch. It is compared with
// disconnectReasons(), not with the host's status line.
std::string switchTeardown(const std::string& name, const std::string& mode) {
    return name + "의 기존 화면·오디오 통로를 정리하고 " + mode + " 모드로 다시 연결합니다.";
}
// The host's status once the new roles are ready.
std::string switchCompleted(const std::string& name, const std::string& mode) {
    return name + "을 " + mode + " 모드로 전환했습니다. 저장된 신뢰 키를 그대로 사용했습니다.";
}
// The status after both the switch and the rollback to the earlier mode have run out of passes.
std::string changeFailed(const std::string& name) {
    return name +
           "의 사용 모드 전환과 이전 모드 자동 복구를 완료하지 못했습니다. 기기 앱과 연결 경로를 "
           "확인하세요. 저장된 6자리 인증은 유지됩니다.";
}

// Every row must leave the controller as if nothing had been asked: the text is shown, no change
// is marked, no target is kept and no connection is opened.
TEST(SessionModeChange, RefusalsNameTheirReasonAndChangeNothing) {
    const std::string notChangeable = "현재 연결 준비가 끝난 뒤 다시 사용 모드를 선택하세요.";
    struct Case {
        const char* what;
        // Applied to a connected, ready receiver just before the change is asked for, so each row
        // spoils one condition of an otherwise valid request.
        std::function<void(ModeHarness&, SimulatedReceiverApp&)> edit;
        DeviceSessionPreset preset;
        std::string text;
    };
    const Case cases[] = {
        {"not connected",
         [](ModeHarness& h, SimulatedReceiverApp& app) {
             h.controller->cleanupReceiver(app.id, "gone", false);
         },
         DeviceSessionPreset::audioOnly, "연결된 기기에서만 사용 모드를 바꿀 수 있습니다."},
        {"already", [](ModeHarness&, SimulatedReceiverApp&) {}, DeviceSessionPreset::displayOnly,
         "거실 iPad은 이미 확장 화면만 모드입니다."},
        {"sensor", [](ModeHarness&, SimulatedReceiverApp&) {},
         DeviceSessionPreset::calibrationSensor,
         "현재 기기 역할에서는 화면·스피커 사용 모드로 전환할 수 없습니다."},
        // The six checks, in order.
        {"host stopped",
         [](ModeHarness& h, SimulatedReceiverApp&) {
             // Several of these rows expect the same text, so a failing row is told apart by its
             // label and not by the message.
             h.set([](HostPublishedState& s) { s.isRunning = false; });
         },
         DeviceSessionPreset::audioOnly, notChangeable},
        {"upgrade outstanding",
         [](ModeHarness& h, SimulatedReceiverApp& app) {
             // The request is left unanswered and nothing is pumped, so the upgrade is still
             // outstanding when the mode change arrives.
             h.modes->requestSpeakerRoleUpgrade(app.id);
         },
         DeviceSessionPreset::audioOnly, notChangeable},
        {"not ready yet",
         [](ModeHarness& h, SimulatedReceiverApp& app) {
             // Rebuilds the state around the same request, with the display role active but
             // nothing ready, to get a session that is admitted and still configuring.
             h.controller->updatePending(app.id, [](PendingReceiver& pending) {
                 pending.connectionState = DeviceSessionConnectionState::restored(
                     pending.connectionState.request(), kDisplay, {},
                     DeviceSessionConnectionPhase::configuring, std::nullopt);
             });
         },
         DeviceSessionPreset::audioOnly, notChangeable},
        {"no descriptor counts as a Mac",
         [](ModeHarness& h, SimulatedReceiverApp& app) { h.describe(app, std::nullopt); },
         DeviceSessionPreset::audioOnly, notChangeable},
        {"unknown platform roles",
         [](ModeHarness& h, SimulatedReceiverApp& app) { h.describe(app, DevicePlatform::macOS); },
         DeviceSessionPreset::audioOnly, notChangeable},
        {"no trust record",
         [](ModeHarness& h, SimulatedReceiverApp& app) {
             // Takes away the stored identity while the session is up. A switch has to reconnect
             // with that identity, so it must be refused before the working session is closed.
             h.trustedPeers.remove(app.id);
             h.controller->reloadTrustedDevices();
         },
         DeviceSessionPreset::audioOnly,
         "저장된 기기 신원을 확인할 수 없어 연결을 유지했습니다. 신뢰 기기 상태를 확인하세요."},
        {"prerequisites", [](ModeHarness& h, SimulatedReceiverApp&) { h.prerequisitesMet = false; },
         DeviceSessionPreset::displayAndAudio,
         "권한 설정 도우미가 필요한 준비 단계를 순서대로 안내합니다."},
    };
    // A new harness for each row, since the edits stop the host, drop trust or remove the receiver
    // and would spoil the next row.
    for (const auto& c : cases) {
        ModeHarness h;
        auto app = ModeHarness::app("거실 iPad");
        // The row that asks for display and audio starts from a speaker. Starting from a display
        // it would take the in-place upgrade instead of the switch, as the next test shows.
        h.connectReady(app, c.preset == DeviceSessionPreset::displayAndAudio ? kAudio : kDisplay);
        c.edit(h, app);
        // Counted after the edit, so that only connections made by the refused change would show.
        const auto connections = h.connector->requests.size();
        h.modes->changeSessionMode(app.id, c.preset);
        EXPECT_EQ(h.status(), c.text) << c.what;
        EXPECT_TRUE(h.state().sessionModeChangeReceiverIDs.empty()) << c.what;
        EXPECT_FALSE(h.modes->sessionModeChangeTarget(app.id)) << c.what;
        // Four passes are 1 s, enough for a loop started by mistake to open a connection.
        h.passes(4);
        EXPECT_EQ(h.connector->requests.size(), connections) << c.what;
    }
}

// Going from display to display and audio needs no reconnection. It is handed to the speaker
// upgrade, so the receiver is marked in the upgrade set, not in the change set, and its record
// survives.
TEST(SessionModeChange, ADisplayOnlySessionAddsTheSpeakerInPlace) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    h.connectReady(app, kDisplay);
    h.modes->changeSessionMode(app.id, DeviceSessionPreset::displayAndAudio);
    EXPECT_TRUE(h.state().speakerRoleUpgradeReceiverIDs.contains(app.id));
    EXPECT_TRUE(h.state().sessionModeChangeReceiverIDs.empty());
    EXPECT_NE(h.record(app), nullptr);
}

// The switch closes the session, reconnects the trusted receiver with the new
// roles and no code, and completes when the new roles become ready.
TEST(SessionModeChange, ASwitchReconnectsWithTheNewRolesAndCompletesWhenReady) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    h.connectReady(app, kDisplay);
    EXPECT_EQ(h.remembered(app), 1);
    h.modes->changeSessionMode(app.id, DeviceSessionPreset::audioOnly);
    EXPECT_TRUE(h.state().sessionModeChangeReceiverIDs.contains(app.id));
    // Keeps the ordinary reconnection away while the old session is being closed. It is checked
    // before anything is pumped, because the mark is lifted again once the change reconnects.
    EXPECT_TRUE(h.state().automaticReconnectSuppressed.contains(app.id));
    // Three things have to arrive: the host's new record, the app's goodbye and the app's second
    // request. They travel over different queues, so waiting for the record alone would leave the
    // later expectations to chance.
    ASSERT_TRUE(h.pumpUntil([&] {
        return h.admittedWith(app, kAudio) && !app.disconnectReasons().empty() &&
               app.requestedRoles().size() == 2;
    })) << h.status();
    EXPECT_EQ(app.disconnectReasons(),
              (std::vector<std::string>{switchTeardown("거실 iPad", "스피커만 사용")}));
    EXPECT_EQ(app.requestedRoles(), (std::vector<DeviceSessionRoles>{kDisplay, kAudio}));
    EXPECT_FALSE(app.displayedCode);
    EXPECT_FALSE(h.state().automaticReconnectSuppressed.contains(app.id));
    // Still the old display value. Admission alone does not change what is remembered; a switch
    // that fails from here on leaves the earlier mode stored.
    EXPECT_EQ(h.remembered(app), 1);

    // What the program-audio channel will do once it is up.
    h.modes->markDeviceSessionRoleReady(app.id, kAudio);
    EXPECT_EQ(h.status(), switchCompleted("거실 iPad", "스피커만 사용"));
    EXPECT_EQ(h.remembered(app), 2);
    EXPECT_TRUE(h.state().sessionModeChangeReceiverIDs.empty());
    EXPECT_FALSE(h.modes->sessionModeChangeTarget(app.id));
    EXPECT_FALSE(h.state().automaticReconnectSuppressed.contains(app.id));
    // The loop is gone: nothing more happens.
    const auto connections = h.connector->requests.size();
    // 200 passes are 50 s, longer than the 160 passes after which an unfinished change gives up,
    // so a loop that had survived would have started a rollback by now.
    h.passes(200);
    EXPECT_EQ(h.connector->requests.size(), connections);
}

// Without readiness the switch gives up after 160 passes and reconnects the
// previous mode; that rollback completes, or ends in the failure text.
TEST(SessionModeChange, WithoutReadinessTheSwitchRollsBackOnce) {
    // Both runs share the path up to the rollback and differ in whether the display becomes ready
    // again.
    for (const bool rollbackBecomesReady : {true, false}) {
        ModeHarness h;
        auto app = ModeHarness::app("거실 iPad");
        h.connectReady(app, kDisplay);
        h.modes->changeSessionMode(app.id, DeviceSessionPreset::audioOnly);
        ASSERT_TRUE(h.pumpUntil(
            [&] { return h.admittedWith(app, kAudio) && app.requestedRoles().size() == 2; }));
        // The first pass already ran at time zero while pumping. With 158 more the count is 159,
        // one short of the limit, so the target must still be the speaker.
        h.passes(158);
        EXPECT_EQ(h.modes->sessionModeChangeTarget(app.id), DeviceSessionPreset::audioOnly);
        // The 160th pass. The target turns back to the mode the session came from, and the
        // receiver stays marked as changing.
        h.passes(1);
        EXPECT_EQ(h.modes->sessionModeChangeTarget(app.id), DeviceSessionPreset::displayOnly);
        EXPECT_TRUE(h.modes->isRollingBack(app.id));
        // Looked up in the history of statuses, because the reconnection that follows may already
        // have put another text in place.
        EXPECT_NE(
            std::find(h.statuses.begin(), h.statuses.end(),
                      "거실 iPad의 스피커만 사용 전환을 완료하지 못해 이전 확장 화면만 모드로 "
                      "자동 복구 중입니다."),
            h.statuses.end());
        EXPECT_EQ(h.remembered(app), 1);
        // Two goodbyes by now: one for the display session closed by the switch, and one for the
        // speaker session closed by the rollback.
        ASSERT_TRUE(h.pumpUntil([&] {
            return h.admittedWith(app, kDisplay) && app.disconnectReasons().size() == 2;
        })) << h.status();
        EXPECT_EQ(app.disconnectReasons().back(),
                  "스피커만 사용 모드 준비를 완료하지 못해 이전 확장 화면만 모드로 안전하게 "
                  "복구합니다.");
        if (rollbackBecomesReady) {
            h.modes->markDeviceSessionRoleReady(app.id, kDisplay);
            EXPECT_EQ(h.status(),
                      "거실 iPad의 새 모드 준비를 완료하지 못해 이전 확장 화면만 모드를 "
                      "복구했습니다. 저장된 6자리 인증은 유지됩니다.");
        } else {
            // The rollback has the same limit of 160 passes. When it runs out there is no further
            // rollback, and the change ends with the failure text.
            h.passes(160);
            EXPECT_EQ(h.status(), changeFailed("거실 iPad"));
            // The trust record and the source roles stay.
            EXPECT_TRUE(TrustedReceivers::record(h.state().trustedDevices, app.id));
        }
        // Holds on both paths: 1 is the display mode from before the change, since the speaker was
        // never ready.
        EXPECT_EQ(h.remembered(app), 1);
        EXPECT_TRUE(h.state().sessionModeChangeReceiverIDs.empty());
        EXPECT_FALSE(h.modes->isRollingBack(app.id));
        EXPECT_FALSE(h.state().automaticReconnectSuppressed.contains(app.id));
    }
}

// A cable slower than a pass: one tunnel request, not one per pass. Then the
// receiver is back over USB but not ready at 8 s: it is torn down once and
// comes back over the network.
TEST(SessionModeChange, ASlowCableGetsOneRequestAndFallsBackToTheNetworkOnce) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    const USBMuxDevice cable{7, "SERIAL-7", "USB"};
    h.trust(app, h.clock.wallNow());
    h.connector->answering = &app;
    // The binding tells the controller which receiver is behind the cable. Without it the change
    // could not pick the cable for this app.
    h.controller->usbBindings().bind(cable, app.id);
    // Both routes are published, so staying on the cable at first and leaving it later are choices
    // of the controller and not the lack of another route.
    h.set([&](HostPublishedState& s) {
        s.usbDevices = {cable};
        s.discoveredReceivers = {h.nearby(app)};
    });
    h.controller->connectUSBDevice(cable, DeviceSessionPreset::displayAndAudio);
    h.usb->answer(h.connector->tunnelTo(app));
    h.admitted(app);
    h.describe(app, DevicePlatform::iPadOS);
    h.modes->markDeviceSessionRoleReady(app.id, kBoth);

    // Giving up the speaker is not an upgrade, so this goes through the full close and reconnect.
    h.modes->changeSessionMode(app.id, DeviceSessionPreset::displayOnly);
    // Runs the first pass at time zero, which asks for a tunnel.
    h.mainActor->runUntilIdle();
    ASSERT_EQ(h.usb->requests.size(), 1u);
    h.passes(8);  // the cable takes 2 s to answer
    // Eight passes went by with the request open. A second entry here would mean that the passes
    // do not notice an attempt still under way.
    EXPECT_EQ(h.usb->requests.size(), 1u);
    // The one answer is that of the first connection, made before the change.
    EXPECT_EQ(h.usb->answered, 1);
    h.usb->answer(h.connector->tunnelTo(app));
    ASSERT_TRUE(h.pumpUntil([&] {
        return h.admittedWith(app, kDisplay) && app.requestedRoles().size() == 2;
    })) << h.status();
    EXPECT_TRUE(h.record(app)->usbDevice);
    // The first connection and the switch both went through tunnels, so the network connector has
    // not been asked yet.
    EXPECT_TRUE(h.connector->requests.empty());

    // Eight passes are already spent, so 23 more give 31, the last pass before the 8 s mark.
    h.passes(32 - 8 - 1);
    EXPECT_FALSE(h.modes->prefersNetwork(app.id));
    h.passes(1);  // pass 32
    EXPECT_TRUE(h.modes->prefersNetwork(app.id));
    // The goodbyes also include the one for the switch itself. The USB prefix picks out the one
    // sent for the fallback.
    ASSERT_TRUE(h.pumpUntil([&] {
        return !app.disconnectReasons().empty() &&
               app.disconnectReasons().back().starts_with("USB");
    }));
    EXPECT_EQ(app.disconnectReasons().back(),
              "USB 미디어 통로 준비가 지연되어 저장된 신뢰 키로 Wi-Fi 경로를 자동 시도합니다.");
    // The teardown does not reconnect by itself; the next pass opens the connection, this time
    // over the network.
    h.passes(1);
    ASSERT_TRUE(h.pumpUntil([&] {
        return h.admittedWith(app, kDisplay) && !h.record(app)->usbDevice;
    })) << h.status();
    EXPECT_EQ(h.connector->requests.size(), 1u);
    EXPECT_TRUE(h.usb->requests.empty());
    // 32, 1 and 100 passes make 133. That is well past another 8 s without readiness, yet short of
    // the 160 at which the change would roll back, so it can still complete below.
    h.passes(100);
    const auto reasons = app.disconnectReasons();
    // Counted over all goodbyes, so a second fallback would show even if it was not the last.
    EXPECT_EQ(std::count_if(reasons.begin(), reasons.end(),
                            [](const std::string& r) { return r.starts_with("USB"); }),
              1);
    h.modes->markDeviceSessionRoleReady(app.id, kDisplay);
    EXPECT_EQ(h.status(), switchCompleted("거실 iPad", "확장 화면만"));
    EXPECT_EQ(h.remembered(app), 1);
}

// An app that is not listening yet: the passes leave the attempt's own
// retries (250, 500, 1000 ms) alone instead of starting a chain each.
TEST(SessionModeChange, APendingCableRetryIsNotReplacedByThePasses) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    const USBMuxDevice cable{7, "SERIAL-7", "USB"};
    h.connectReady(app, kDisplay);
    h.controller->usbBindings().bind(cable, app.id);
    // With discovery emptied the cable is the one route left, and each attempt shows up as a
    // tunnel request.
    h.set([&](HostPublishedState& s) {
        s.usbDevices = {cable};
        s.discoveredReceivers.clear();
    });
    h.modes->changeSessionMode(app.id, DeviceSessionPreset::audioOnly);
    h.mainActor->runUntilIdle();
    std::vector<int> requestedAtPass;
    // Pass 0 looks at what the change asked for at once, without moving time. Each later round
    // moves on 0.25 s first.
    for (int pass = 0; pass <= 10; ++pass) {
        if (pass > 0) h.passes(1);
        // Each request is rejected at once, and the queue then runs so that the attempt can set
        // its next retry. The loop is there to catch a request that follows without any delay.
        while (!h.usb->requests.empty()) {
            requestedAtPass.push_back(pass);
            h.usb->answer(USBMuxError::deviceRejected(3));
            h.mainActor->runUntilIdle();
        }
    }
    // Requests at 0, 0.25, 0.75 and 1.75 s: one chain.
    EXPECT_EQ(requestedAtPass, (std::vector<int>{0, 1, 3, 7}));
}

// The move to the network after 8 s is for targets that include the display. A speaker session
// waiting for its channel stays on the cable, even though the app is also listed nearby.
TEST(SessionModeChange, ASpeakerOnlyTargetOverUSBIsNeverMovedToTheNetwork) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    const USBMuxDevice cable{7, "SERIAL-7", "USB"};
    h.trust(app, h.clock.wallNow());
    h.controller->usbBindings().bind(cable, app.id);
    h.set([&](HostPublishedState& s) {
        s.usbDevices = {cable};
        s.discoveredReceivers = {h.nearby(app)};
    });
    h.controller->connectUSBDevice(cable, DeviceSessionPreset::displayOnly);
    h.usb->answer(h.connector->tunnelTo(app));
    h.admitted(app);
    h.describe(app, DevicePlatform::iPadOS);
    h.modes->markDeviceSessionRoleReady(app.id, kDisplay);
    h.modes->changeSessionMode(app.id, DeviceSessionPreset::audioOnly);
    h.mainActor->runUntilIdle();
    h.usb->answer(h.connector->tunnelTo(app));
    ASSERT_TRUE(h.pumpUntil([&] { return h.admittedWith(app, kAudio); }));
    // 60 passes are 15 s, past the 8 s at which a display target would be moved and short of the
    // rollback at 160.
    h.passes(60);
    EXPECT_FALSE(h.modes->prefersNetwork(app.id));
    EXPECT_TRUE(h.admittedWith(app, kAudio));
    EXPECT_TRUE(h.connector->requests.empty());
}

// USB only and no cable bound: nothing is refreshed or tried; the change
// rolls back and then fails.
TEST(SessionModeChange, UsbOnlyWithoutABoundCableEndsInTheFailure) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    h.connectReady(app, kDisplay);
    // Set after connecting, because connectReady() reaches the app over the network. The baselines
    // below are taken afterwards for the same reason.
    h.set([](HostPublishedState& s) { s.connectionPolicy = ConnectionPolicy::usbOnly; });
    const int refreshes = h.refreshes;
    const auto connections = h.connector->requests.size();
    h.modes->changeSessionMode(app.id, DeviceSessionPreset::audioOnly);
    h.mainActor->runUntilIdle();
    // With the pass that just ran this makes 160, so the change begins its rollback without having
    // had a route to try.
    h.passes(159);
    EXPECT_TRUE(h.modes->isRollingBack(app.id));
    h.passes(160);
    EXPECT_EQ(h.status(), changeFailed("거실 iPad"));
    // A refresh could not help without a bound cable, so neither the switch nor the rollback may
    // ask for one.
    EXPECT_EQ(h.refreshes, refreshes);
    EXPECT_EQ(h.connector->requests.size(), connections);
    EXPECT_TRUE(h.usb->requests.empty());
    EXPECT_EQ(h.remembered(app), 1);
}

// A failed attempt during the change schedules no reconnection, and the
// planner leaves the receiver to the change.
TEST(SessionModeChange, ThePlannerAndTheReconnectScheduleLeaveAChangingReceiverAlone) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    const USBMuxDevice cable{7, "SERIAL-7", "USB"};
    h.connectReady(app, kDisplay);
    h.controller->usbBindings().bind(cable, app.id);
    h.set([&](HostPublishedState& s) { s.usbDevices = {cable}; });
    h.modes->changeSessionMode(app.id, DeviceSessionPreset::audioOnly);
    h.mainActor->runUntilIdle();
    ASSERT_EQ(h.usb->requests.size(), 1u);
    // The suppression is already lifted here, once the loop has made its first attempt. What holds
    // the planner back below is therefore the change itself and not this mark.
    EXPECT_FALSE(h.state().automaticReconnectSuppressed.contains(app.id));
    // A timeout ends the attempt. Outside a change, this is where the reconnect schedule could
    // take over, so both its active attempt and its delays must stay empty.
    h.usb->answer(USBMuxError::requestTimedOut());
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(h.reconnect.activeAttempt());
    EXPECT_FALSE(h.reconnect.reconnectDelays().contains(app.id));
    const auto connections = h.connector->requests.size();
    // Calls the planner directly with a bound cable present and nothing in flight. It must open
    // neither a connection nor a tunnel.
    h.controller->planAutomaticConnections();
    EXPECT_EQ(h.connector->requests.size(), connections);
    EXPECT_TRUE(h.usb->requests.empty());
    EXPECT_FALSE(h.reconnect.activeAttempt());
    // The loop itself tries again on its next pass.
    h.passes(1);
    EXPECT_EQ(h.usb->requests.size(), 1u);
}

TEST(SessionModeChange, TheUsersDisconnectEndsTheChange) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    h.connectReady(app, kDisplay);
    h.modes->changeSessionMode(app.id, DeviceSessionPreset::audioOnly);
    ASSERT_TRUE(h.pumpUntil(
        [&] { return h.admittedWith(app, kAudio) && app.requestedRoles().size() == 2; }));
    // Sent while the new speaker session is admitted but not ready, when the loop is still
    // running. The user's wish has to win over both the switch and the rollback.
    h.controller->disconnectReceiver(app.id);
    EXPECT_TRUE(h.state().sessionModeChangeReceiverIDs.empty());
    EXPECT_FALSE(h.modes->sessionModeChangeTarget(app.id));
    const auto connections = h.connector->requests.size();
    // Long enough to pass the 160-pass limit, so a rollback that was still planned would reconnect
    // the device the user let go.
    h.passes(200);
    EXPECT_EQ(h.connector->requests.size(), connections);
}

// A stop lets every receiver go: no change or upgrade stays marked busy.
TEST(SessionModeChange, AStopEndsEveryChangeAndUpgrade) {
    ModeHarness h;
    auto changing = ModeHarness::app("거실 iPad");
    auto upgrading = ModeHarness::app("침실 iPad");
    h.connectReady(changing, kDisplay);
    h.connectReady(upgrading, kDisplay);
    // Neither request has been answered or completed when the stop comes, so both sets have an
    // entry to lose.
    h.modes->requestSpeakerRoleUpgrade(upgrading.id);
    h.modes->changeSessionMode(changing.id, DeviceSessionPreset::audioOnly);
    h.modes->stop();
    EXPECT_TRUE(h.state().sessionModeChangeReceiverIDs.empty());
    EXPECT_TRUE(h.state().speakerRoleUpgradeReceiverIDs.empty());
    EXPECT_FALSE(h.modes->sessionModeChangeTarget(changing.id));
    const auto connections = h.connector->requests.size();
    h.passes(200);
    EXPECT_EQ(h.connector->requests.size(), connections);
}

// --- the speaker upgrade ---------------------------------------------------------------

DeviceSessionRoleUpgradeResult answer(const PendingReceiver& record, bool accepted,
                                      std::optional<DeviceSessionRoleUpgradeFailure> failure) {
    // Repeats the session's own id and receiver and adds the speaker to its roles: for a display
    // session, the request the host sent. It passes as a genuine answer unless a test edits it or
    // combines acceptance and failure wrongly.
    const auto& request = record.connectionState.request();
    return DeviceSessionRoleUpgradeResult{
        DeviceSessionRequest{request.id, request.receiverID, request.roles.unioned(kAudio)},
        accepted, failure};
}

// The offer needs the display without the speaker, and a descriptor that names an iPhone or iPad.
// Having no descriptor counts against the device.
TEST(SpeakerRoleUpgrade, ItIsOfferedOnlyForAReadyMobileDisplay) {
    struct Case {
        const char* what;
        DeviceSessionRoles roles;
        std::optional<DevicePlatform> platform;
        bool offered;
    };
    const Case cases[] = {
        {"iPad display", kDisplay, DevicePlatform::iPadOS, true},
        {"iPhone display", kDisplay, DevicePlatform::iOS, true},
        {"Mac display", kDisplay, DevicePlatform::macOS, false},
        {"no descriptor", kDisplay, std::nullopt, false},
        {"already a speaker", kBoth, DevicePlatform::iPadOS, false},
        {"speaker only", kAudio, DevicePlatform::iPadOS, false},
    };
    for (const auto& c : cases) {
        ModeHarness h;
        auto app = ModeHarness::app("거실 iPad");
        h.connectReady(app, c.roles, c.platform);
        EXPECT_EQ(h.modes->isSpeakerRoleUpgradeAvailable(app.id), c.offered) << c.what;
        // Requested even where it is not offered, since the request has to apply the same
        // conditions itself and not rely on the caller having asked first.
        h.modes->requestSpeakerRoleUpgrade(app.id);
        EXPECT_EQ(h.state().speakerRoleUpgradeReceiverIDs.contains(app.id), c.offered) << c.what;
        if (!c.offered) {
            EXPECT_EQ(h.status(),
                      "화면 연결이 완전히 준비된 iPhone/iPad에서만 스피커를 바로 추가할 수 "
                      "있습니다.")
                << c.what;
        }
    }
}

TEST(SpeakerRoleUpgrade, AnUnansweredRequestTimesOutAndALateAnswerIsIgnored) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    h.connectReady(app, kDisplay);
    h.modes->requestSpeakerRoleUpgrade(app.id);
    // The first request came with the connection, so the second is the upgrade.
    ASSERT_TRUE(h.pumpUntil([&] { return app.requestedRoles().size() == 2; }));
    EXPECT_EQ(app.requestedRoles().back(), kBoth);
    // The upgrade carries the id of the running session: the roles grow within it and no new
    // session begins.
    EXPECT_EQ(app.messages.back().getIf<ControlMessage::Kind::beginDeviceSession>()->payload.id,
              h.record(app)->connectionState.request().id);
    // The answer has 8 s. One millisecond before that the request must still be marked, and at
    // exactly 8 s it ends.
    h.mainActor->advance(7999ms);
    EXPECT_TRUE(h.state().speakerRoleUpgradeReceiverIDs.contains(app.id));
    h.mainActor->advance(1ms);
    EXPECT_FALSE(h.state().speakerRoleUpgradeReceiverIDs.contains(app.id));
    EXPECT_EQ(h.status(),
              "스피커 추가 응답 시간이 지났습니다. 화면은 계속 사용할 수 있으며 다시 시도할 수 "
              "있습니다.");
    // The answer is well formed and accepting, so its lateness is the one reason to ignore it.
    // Neither the status nor the active roles may move.
    h.modes->handleDeviceSessionRoleUpgradeResult(answer(*h.record(app), true, std::nullopt),
                                                  app.id);
    EXPECT_EQ(h.status(),
              "스피커 추가 응답 시간이 지났습니다. 화면은 계속 사용할 수 있으며 다시 시도할 수 "
              "있습니다.");
    EXPECT_EQ(h.record(app)->connectionState.activeRoles(), kDisplay);
}

// Answers that contradict themselves or name another receiver or session end the connection. A
// proper refusal costs the speaker alone, and the display stays ready.
TEST(SpeakerRoleUpgrade, AnInvalidAnswerEndsTheReceiverAndARefusalKeepsTheDisplay) {
    const std::string invalid = "올바르지 않은 기기 역할 승격 응답을 차단했습니다.";
    struct Case {
        const char* what;
        // Builds the answer from the live record, so that the ids are right except where a row
        // changes them.
        std::function<DeviceSessionRoleUpgradeResult(const PendingReceiver&)> make;
        std::optional<std::string> status;  // none: torn down
    };
    const Case cases[] = {
        {"accepted with a failure",
         [](const PendingReceiver& r) {
             // Acceptance and a failure exclude each other, and a refusal has to carry one. This
             // row and the next break one half of that rule each.
             return answer(r, true, DeviceSessionRoleUpgradeFailure::invalidTransition);
         },
         std::nullopt},
        {"refused without a failure",
         [](const PendingReceiver& r) { return answer(r, false, std::nullopt); }, std::nullopt},
        {"another receiver",
         [](const PendingReceiver& r) {
             auto result = answer(r, true, std::nullopt);
             result.request.receiverID = DeviceID::random();
             return result;
         },
         std::nullopt},
        {"another session",
         [](const PendingReceiver& r) {
             auto result = answer(r, true, std::nullopt);
             result.request.id = Uuid::random();
             return result;
         },
         std::nullopt},
        {"unsupported",
         [](const PendingReceiver& r) {
             return answer(r, false, DeviceSessionRoleUpgradeFailure::unsupportedRoles);
         },
         "이 기기는 현재 스피커 역할 추가를 지원하지 않습니다. 화면 연결은 유지됩니다."},
        {"not now",
         [](const PendingReceiver& r) {
             return answer(r, false, DeviceSessionRoleUpgradeFailure::invalidTransition);
         },
         "현재 연결 상태에서는 스피커를 추가할 수 없습니다. 화면 연결은 유지됩니다."},
    };
    for (const auto& c : cases) {
        ModeHarness h;
        auto app = ModeHarness::app("거실 iPad");
        h.connectReady(app, kDisplay);
        h.modes->requestSpeakerRoleUpgrade(app.id);
        ASSERT_TRUE(h.pumpUntil([&] { return app.requestedRoles().size() == 2; })) << c.what;
        // The answer is handed straight to the controller, after the app has received the request,
        // so the upgrade is outstanding at this point.
        h.modes->handleDeviceSessionRoleUpgradeResult(c.make(*h.record(app)), app.id);
        EXPECT_FALSE(h.state().speakerRoleUpgradeReceiverIDs.contains(app.id)) << c.what;
        // The record is gone as soon as the answer is handled, while the goodbye still has to
        // cross the sockets, hence the pumping.
        if (!c.status) {
            EXPECT_EQ(h.record(app), nullptr) << c.what;
            ASSERT_TRUE(h.pumpUntil([&] { return !app.disconnectReasons().empty(); })) << c.what;
            EXPECT_EQ(app.disconnectReasons().back(), invalid) << c.what;
            continue;
        }
        EXPECT_EQ(h.status(), *c.status) << c.what;
        ASSERT_NE(h.record(app), nullptr) << c.what;
        EXPECT_EQ(h.record(app)->connectionState.activeRoles(), kDisplay) << c.what;
        EXPECT_EQ(h.record(app)->connectionState.phase(), DeviceSessionConnectionPhase::ready);
    }
}

TEST(SpeakerRoleUpgrade, AcceptanceKeepsTheDisplayAndTheRetryPreparesTheSpeakerAgain) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    h.connectReady(app, kDisplay);
    h.modes->requestSpeakerRoleUpgrade(app.id);
    EXPECT_FALSE(h.modes->isSpeakerRolePreparationRetryAvailable(app.id));
    // A retry needs a preparation that has failed. Here the upgrade is still unanswered, so asking
    // for one must give the text and nothing else.
    h.modes->retrySpeakerRolePreparation(app.id);
    EXPECT_EQ(h.status(), "화면이 유지된 스피커 준비 실패 상태에서만 다시 시도할 수 있습니다.");
    ASSERT_TRUE(h.pumpUntil([&] { return app.requestedRoles().size() == 2; }));
    h.modes->handleDeviceSessionRoleUpgradeResult(answer(*h.record(app), true, std::nullopt),
                                                  app.id);
    EXPECT_EQ(h.status(), "거실 iPad 화면은 유지 중 · 스피커 보안 통로를 준비하는 중입니다.");
    // Read before time moves on: the accepted speaker is active but not ready, and that difference
    // is what puts the session back into configuring.
    const auto& session = h.record(app)->connectionState;
    EXPECT_EQ(session.activeRoles(), kBoth);
    EXPECT_EQ(session.readyRoles(), kDisplay);
    EXPECT_EQ(session.phase(), DeviceSessionConnectionPhase::configuring);

    // The speaker channel has 12 s to come up. After that the session is degraded instead of
    // closed, because the display role is still ready.
    h.mainActor->advance(12s);
    EXPECT_EQ(h.record(app)->connectionState.phase(), DeviceSessionConnectionPhase::degraded);
    EXPECT_TRUE(h.state().speakerRolePreparationFailedReceiverIDs.contains(app.id));
    EXPECT_EQ(h.status(),
              "스피커 통로 준비 시간이 지났습니다. 화면은 계속 사용할 수 있으며 다시 시도할 수 "
              "있습니다.");
    ASSERT_TRUE(h.modes->isSpeakerRolePreparationRetryAvailable(app.id));

    // Clears the failed mark and sends the request for both roles again, which is the third one
    // the app receives.
    h.modes->retrySpeakerRolePreparation(app.id);
    EXPECT_EQ(h.status(), "거실 iPad 화면은 유지 중 · 스피커 통로를 다시 준비하는 중입니다.");
    EXPECT_FALSE(h.state().speakerRolePreparationFailedReceiverIDs.contains(app.id));
    ASSERT_TRUE(h.pumpUntil([&] { return app.requestedRoles().size() == 3; }));
    EXPECT_EQ(app.requestedRoles().back(), kBoth);
    // The preparation timer runs again; the audio channel comes up in time.
    h.mainActor->advance(11s);
    // The display was ready throughout, so reporting the speaker alone completes the session.
    h.modes->markDeviceSessionRoleReady(app.id, kAudio);
    EXPECT_EQ(h.status(), "거실 iPad의 화면과 오디오 연결이 준비되었습니다.");
    EXPECT_EQ(h.record(app)->connectionState.phase(), DeviceSessionConnectionPhase::ready);
    // 11 s and 5 s make 16 s since the retry, past the 12 s limit. A timer still in force would
    // have degraded the session by now.
    h.mainActor->advance(5s);
    EXPECT_EQ(h.record(app)->connectionState.phase(), DeviceSessionConnectionPhase::ready);
    EXPECT_EQ(h.remembered(app), 3);
}

TEST(RoleReadiness, FailuresAndUnnegotiatedRolesEndTheReceiverWithTheirReason) {
    struct Case {
        const char* what;
        DeviceSessionRoles connected;
        std::function<void(ModeHarness&, const DeviceID&)> act;
        std::string reason;
    };
    const Case cases[] = {
        {"speaker-only channel failed", kAudio,
         [](ModeHarness& h, const DeviceID& id) {
             // The speaker is the session's one role, so its failure leaves nothing to keep. With
             // a ready display the same kind of failure only degrades the session, as in the test
             // above.
             h.modes->failSpeakerRolePreparation(
                 kAudio, id, DeviceSessionConnectionFailure::audioTransportUnavailable);
         },
         "요청한 기기 역할의 전송 통로를 준비하지 못해 연결을 종료했습니다."},
        {"role not negotiated", kDisplay,
         [](ModeHarness& h, const DeviceID& id) {
             // The session was requested for the display alone, so a report that the speaker is
             // ready cannot belong to it.
             h.modes->markDeviceSessionRoleReady(id, kAudio);
         },
         "협상되지 않은 기기 역할의 준비 응답을 차단했습니다."},
        {"failure of a role not negotiated", kDisplay,
         [](ModeHarness& h, const DeviceID& id) {
             // The same mismatch reported as a failure, which ends the receiver with a different
             // reason from the row before.
             h.modes->failSpeakerRolePreparation(
                 kAudio, id, DeviceSessionConnectionFailure::audioTransportUnavailable);
         },
         "기기 역할 상태가 올바르지 않아 연결을 종료했습니다."},
    };
    for (const auto& c : cases) {
        ModeHarness h;
        auto app = ModeHarness::app("거실 iPad");
        h.connectReady(app, c.connected);
        c.act(h, app.id);
        EXPECT_EQ(h.record(app), nullptr) << c.what;
        ASSERT_TRUE(h.pumpUntil([&] { return !app.disconnectReasons().empty(); })) << c.what;
        EXPECT_EQ(app.disconnectReasons().back(), c.reason) << c.what;
    }
}

TEST(RoleReadiness, TheRolesAreRememberedWhenTheSessionFirstBecomesReady) {
    ModeHarness h;
    auto app = ModeHarness::app("거실 iPad");
    h.connectReady(app, kDisplay);
    EXPECT_EQ(h.remembered(app), 1);
    EXPECT_EQ(h.status(), "거실 iPad의 화면 전용 연결이 준비되었습니다.");
    // A marker that differs from the session's own value. A repeated ready report that stored the
    // roles again would turn this 2 back into 1.
    h.defaults.set(RememberedSessionRoles::key(app.id), std::int64_t{2});
    h.modes->markDeviceSessionRoleReady(app.id, kDisplay);
    EXPECT_EQ(h.remembered(app), 2);
    // Without a record nothing happens.
    h.modes->markDeviceSessionRoleReady(DeviceID::random(), kDisplay);
    // An id without a record is ignored and has no effect on the receiver that is connected.
    EXPECT_NE(h.record(app), nullptr);
}

// --- the confirmed arrangement ---------------------------------------------------------

TEST(ConfirmedSpeakerPlan, OnlyAUserSelectionIsSavedAndRestoredWhenItFits) {
    ModeHarness h;
    const std::vector<DeviceID> pair{DeviceID::random(), DeviceID::random()};
    const std::vector<DeviceID> other{DeviceID::random(), DeviceID::random()};
    const auto key = SpeakerIdentificationPlan::storageKey;

    // An arrangement found by the camera has not been confirmed by the user, so it must leave no
    // stored value behind.
    h.modes->saveConfirmedSpeakerIdentificationPlan(
        SpeakerIdentificationPlan::make(pair, SpeakerIdentificationBasis::cameraCalibration));
    EXPECT_FALSE(h.defaults.data(key));
    const auto confirmed =
        SpeakerIdentificationPlan::make(pair, SpeakerIdentificationBasis::userSelection);
    h.modes->saveConfirmedSpeakerIdentificationPlan(confirmed);
    ASSERT_TRUE(h.defaults.data(key));
    EXPECT_EQ(h.modes->loadConfirmedSpeakerIdentificationPlan(), confirmed);

    // One receiver, or other receivers: nothing.
    h.modes->restoreConfirmedSpeakerIdentificationPlan(std::span(pair).first(1));
    // The stored plan names the first pair. Restoring it for other devices would give left and
    // right to receivers it was not confirmed for.
    h.modes->restoreConfirmedSpeakerIdentificationPlan(other);
    EXPECT_FALSE(h.state().confirmedSpeakerIdentificationPlan);
    // An unconfirmed plan for the same pair, put there so that the restore can be seen to replace
    // it.
    h.set([&](HostPublishedState& s) {
        s.pendingSpeakerIdentificationPlan =
            SpeakerIdentificationPlan::make(pair, SpeakerIdentificationBasis::stableDeviceOrder);
    });
    // The restored status names the devices, and the names come from these sessions.
    h.set([&](HostPublishedState& s) {
        s.connectedDeviceSessions.push_back({pair[0], "왼쪽 iPad", {}, {}, {}, {}});
        s.connectedDeviceSessions.push_back({pair[1], "오른쪽 iPad", {}, {}, {}, {}});
    });
    h.modes->restoreConfirmedSpeakerIdentificationPlan(pair);
    EXPECT_EQ(h.state().confirmedSpeakerIdentificationPlan, confirmed);
    EXPECT_FALSE(h.state().pendingSpeakerIdentificationPlan);
    EXPECT_EQ(h.state().stereoTestStatus,
              "왼쪽 iPad = 왼쪽 · 오른쪽 iPad = 오른쪽 · 이전에 사용자가 확인한 동일 기기 배치를 "
              "복원했습니다.");

    // A plan that already fits is left as it is.
    h.set([](HostPublishedState& s) { s.stereoTestStatus = "그대로"; });
    h.modes->restoreConfirmedSpeakerIdentificationPlan(pair);
    EXPECT_EQ(h.state().stereoTestStatus, "그대로");

    // A stored value that does not decode, or is not a user selection, is no
    // plan; an invalid plan is not saved over the stored one.
    auto invalid = confirmed;
    // Leaves a plan for two receivers with one assignment missing.
    invalid.assignments.pop_back();
    h.modes->saveConfirmedSpeakerIdentificationPlan(invalid);
    EXPECT_EQ(h.modes->loadConfirmedSpeakerIdentificationPlan(), confirmed);
    h.defaults.set(key, Bytes{'{', 'x'});
    EXPECT_FALSE(h.modes->loadConfirmedSpeakerIdentificationPlan());
    // Well-formed JSON this time, unlike the bytes before it, so it is the plan's content that has
    // to be turned down.
    const std::string camera = R"({"assignments":[],"basis":"cameraCalibration"})";
    h.defaults.set(key, Bytes(camera.begin(), camera.end()));
    EXPECT_FALSE(h.modes->loadConfirmedSpeakerIdentificationPlan());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
