#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "app/model/settings/saved_display_settings.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"
#include "tests/app/model/connection_controller_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Shown during the pause between two USB attempts, while no request is out. The retry test also
// counts it in the status history, one per pause.
constexpr const char* kUSBWaiting = "USB 수신기 준비를 기다리는 중입니다.";
// Shown while a USB request is out and unanswered.
constexpr const char* kUSBConnecting = "USB 케이블의 기기 앱에 연결하는 중입니다.";

// Builds a receiver that differs from a default one in its name only. Tests hand its address to
// the connector, so the returned object has to stay in a local variable for as long as the harness
// may talk to it.
SimulatedReceiverApp app(std::string name) {
    SimulatedReceiverApp receiver;
    receiver.name = std::move(name);
    return receiver;
}

// Each refused attempt is checked on three sides: no dial was made, no pairing is held, and the
// status gives the reason. The later blocks cover an attempt that is allowed, one refused because
// another runs, and one let through after a cancel.
TEST(ConnectionRoad, RefusalsLeaveNothingOpenAndSayWhy) {
    const std::string limitText =
        "현재 우선 지원 범위는 화면·오디오 1·2대입니다. 세부 연결 설정에서 3·4대 베타를 "
        "명시적으로 켤 수 있습니다.";
    struct Case {
        const char* what;
        ConnectionPolicy policy;
        bool running;
        bool prerequisites;
        std::optional<DeviceSessionRoles> roles;
        // Without a value the refusal is silent, and the status set before the attempt must
        // survive.
        std::optional<std::string> status;
        bool showsPermissionSetup;
    };
    const Case cases[] = {
        {"host stopped", ConnectionPolicy::automatic, false, true, std::nullopt, std::nullopt,
         false},
        {"usb only", ConnectionPolicy::usbOnly, true, true, std::nullopt,
         "USB 케이블만 모드에서는 주변 네트워크 기기를 연결하지 않습니다.", false},
        {"no screen recording", ConnectionPolicy::automatic, true, false, std::nullopt,
         "권한 설정 도우미가 필요한 준비 단계를 순서대로 안내합니다.", true},
        {"input controller", ConnectionPolicy::automatic, true, true,
         DeviceSessionRoles::inputController,
         "입력 전용 연결 기능은 현재 제품에서 지원하지 않습니다.", false},
    };
    for (const auto& c : cases) {
        // A new harness for every row, since recorded requests and the status would otherwise
        // carry over into the next one.
        ConnectionHarness h;
        auto receiver = app("거실 iPad");
        h.prerequisitesMet = c.prerequisites;
        h.set([&](HostPublishedState& s) {
            s.connectionPolicy = c.policy;
            s.isRunning = c.running;
            // A marker text: if it is still there afterwards, the controller wrote no status at
            // all. For the stopped host this is the expected result.
            s.statusMessage = "before";
        });
        h.controller->connectReceiver(h.nearby(receiver), false, c.roles);
        EXPECT_TRUE(h.connector->requests.empty()) << c.what;
        EXPECT_FALSE(h.controller->hasActivePairing()) << c.what;
        EXPECT_EQ(h.status(), c.status.value_or("before")) << c.what;
        EXPECT_EQ(h.state().isShowingPermissionSetup, c.showsPermissionSetup) << c.what;
    }
    // An audio-only attempt needs no display prerequisite.
    {
        ConnectionHarness h;
        auto receiver = app("스피커 iPad");
        // The same unmet prerequisite refuses the "no screen recording" row above, where no roles
        // are named. Here the named audio role alone lets the dial happen.
        h.prerequisitesMet = false;
        h.controller->connectReceiver(h.nearby(receiver), false, DeviceSessionRoles::audio);
        EXPECT_EQ(h.connector->requests.size(), 1u);
    }
    // Busy: a pairing runs, the next attempt is refused and the first goes on.
    {
        ConnectionHarness h;
        auto first = app("첫째");
        auto second = app("둘째");
        h.controller->connectReceiver(h.nearby(first), false);
        ASSERT_TRUE(h.controller->hasActivePairing());
        h.controller->connectReceiver(h.nearby(second), false);
        // Still the first attempt's request; the second was turned away before it reached the
        // connector.
        EXPECT_EQ(h.connector->requests.size(), 1u);
        EXPECT_EQ(h.status(), "진행 중인 주소 확인 또는 인증을 먼저 완료하거나 취소하세요.");
        // Busy is judged per endpoint: the running pairing marks the first receiver only, although
        // it blocks the second one's attempt too.
        EXPECT_TRUE(h.controller->isEndpointBusy(h.nearby(first).endpoint));
        EXPECT_FALSE(h.controller->isEndpointBusy(h.nearby(second).endpoint));
    }
    // Dismissing the code entry (Escape) cancels the pairing: the next
    // attempt proceeds at once instead of waiting out the handshake.
    {
        ConnectionHarness h;
        auto first = app("첫째");
        auto second = app("둘째");
        h.controller->connectReceiver(h.nearby(first), false);
        ASSERT_TRUE(h.controller->hasActivePairing());
        h.controller->cancelPairing();
        EXPECT_FALSE(h.controller->hasActivePairing());
        EXPECT_FALSE(h.state().isShowingCodeEntry);
        h.controller->connectReceiver(h.nearby(second), false);
        // The connector's list keeps the cancelled request, so two means one dial for each
        // receiver.
        EXPECT_EQ(h.connector->requests.size(), 2u);
        EXPECT_TRUE(h.controller->hasActivePairing());
        EXPECT_NE(h.status(), "진행 중인 주소 확인 또는 인증을 먼저 완료하거나 취소하세요.");
    }
}

// Three routes are possible: dialing the advertised service, resolving it to an address first, or
// going through the cable. Policy decides first which are open, then the link and the cable
// binding choose among them.
TEST(ConnectionRoad, TheRouteFollowsPolicyLinkAndABoundCable) {
    enum class Route { direct, resolve, usb };
    struct Case {
        ConnectionPolicy policy;
        LinkKind link;
        bool boundCable;
        Route route;
    };
    // Read in pairs, the rows isolate one factor. Automatic over Wi-Fi goes direct, and a bound
    // cable turns it to USB. Under ethernetOnly and wirelessOnly a bound cable changes nothing.
    // Under wirelessOnly a peer-to-peer link is dialed directly while a Wi-Fi link is resolved
    // first.
    const Case cases[] = {
        {ConnectionPolicy::automatic, LinkKind::wifi, false, Route::direct},
        {ConnectionPolicy::automatic, LinkKind::wifi, true, Route::usb},
        {ConnectionPolicy::wiredOnly, LinkKind::thunderboltOrEthernet, false, Route::resolve},
        {ConnectionPolicy::wiredOnly, LinkKind::wifi, true, Route::usb},
        {ConnectionPolicy::ethernetOnly, LinkKind::thunderboltOrEthernet, true, Route::resolve},
        {ConnectionPolicy::wirelessOnly, LinkKind::peerToPeer, true, Route::direct},
        {ConnectionPolicy::wirelessOnly, LinkKind::wifi, false, Route::resolve},
    };
    for (const auto& c : cases) {
        ConnectionHarness h;
        auto receiver = app("거실 iPad");
        h.trust(receiver, h.clock.wallNow());
        const USBMuxDevice cable{7, "SERIAL-7", "USB"};
        // The cable is attached in every row; only the binding to this receiver varies. The first
        // row thus shows that a cable whose device is not known to be this receiver does not
        // attract the connection.
        if (c.boundCable) h.controller->usbBindings().bind(cable, receiver.id);
        h.set([&](HostPublishedState& s) {
            s.connectionPolicy = c.policy;
            s.usbDevices = {cable};
        });
        const std::string what = std::string(caseName(c.policy)) + " " +
                                 std::string(caseName(c.link)) + (c.boundCable ? " bound" : "");
        h.controller->connectReceiver(h.nearby(receiver, c.link), false);
        // The three counts are checked for every route, so a row fails as well when a second route
        // is started beside the expected one.
        EXPECT_EQ(h.connector->requests.size(), c.route == Route::direct ? 1u : 0u) << what;
        EXPECT_EQ(h.controller->hasActiveResolution(), c.route == Route::resolve) << what;
        EXPECT_EQ(h.usb->requests.size(), c.route == Route::usb ? 1u : 0u) << what;
        if (c.route == Route::direct) {
            const auto& request = h.connector->requests.front();
            // A direct dial hands over the service itself, not a host and port. Since no address
            // is known yet, the request does not demand a local one, unlike the request for a
            // typed address.
            EXPECT_TRUE(std::holds_alternative<ServiceEndpoint>(request.endpoint.value)) << what;
            EXPECT_FALSE(request.requiresLocalNetworkEndpoint) << what;
            EXPECT_EQ(request.policy, c.policy) << what;
        }
        if (c.route == Route::usb) {
            // The cable has its own port; typed and resolved network addresses in these tests use
            // 51349.
            EXPECT_EQ(h.usb->requests.front().port, 51347) << what;
        }
    }
}

// An accepted address is normalized and dialed once; a refused one changes the status and dials
// nothing.
TEST(ConnectionRoad, TypedAddressesConnectToTheDefaultPortOrAreRefused) {
    const std::string refused =
        "사설·링크 로컬 IP 주소 또는 .local 호스트 이름을 입력하세요. 외부 인터넷 주소에는 "
        "연결하지 않습니다.";
    struct Case {
        std::string typed;
        // The host expected after cleaning up the input; no value means the input has to be
        // refused.
        std::optional<std::string> host;
    };
    // Surrounding white space is trimmed, so "  ipad.local\\n" becomes "ipad.local", and the
    // brackets of an IPv6 address are dropped while its "%eth0" scope stays. Refused are a space
    // inside the name, a public address, a loopback address with a port, a 256-character name and
    // a control character.
    const Case cases[] = {
        {"192.168.0.10", "192.168.0.10"},
        {"  ipad.local\n", "ipad.local"},
        {"[fe80::1%eth0]", "fe80::1%eth0"},
        {"ipad local", std::nullopt},
        {"8.8.8.8", std::nullopt},
        {"127.0.0.1:80", std::nullopt},
        {std::string(256, 'a'), std::nullopt},
        {"a\x01.local", std::nullopt},
    };
    for (const auto& c : cases) {
        ConnectionHarness h;
        h.controller->connectManualAddress(c.typed);
        if (!c.host) {
            EXPECT_EQ(h.status(), refused) << c.typed;
            EXPECT_TRUE(h.connector->requests.empty()) << c.typed;
            continue;
        }
        ASSERT_EQ(h.connector->requests.size(), 1u) << c.typed;
        const auto& request = h.connector->requests.front();
        // None of the accepted inputs names a port, so 51349 has to come from the controller.
        EXPECT_EQ(request.endpoint, (NetworkEndpoint{HostPortEndpoint{*c.host, 51349}})) << c.typed;
        // The user's text could lead anywhere, so the connector is told to accept a local network
        // endpoint only.
        EXPECT_TRUE(request.requiresLocalNetworkEndpoint) << c.typed;
    }
    ConnectionHarness h;
    // The address used next is accepted in the table above, so the refusal can only come from the
    // policy, and it has its own text.
    h.set([](HostPublishedState& s) { s.connectionPolicy = ConnectionPolicy::usbOnly; });
    h.controller->connectManualAddress("192.168.0.10");
    EXPECT_EQ(h.status(), "현재 연결 방식에서는 직접 네트워크 연결을 사용할 수 없습니다.");
}

// The suffix is the start of the host's UUID in upper case: "3f2a0c1d-..." gives "3F2A".
TEST(ConnectionRoad, TheHostPairingNameCarriesTheFirstFourCharacters) {
    const DeviceID host{*Uuid::parse("3f2a0c1d-1111-4222-8333-444455556666")};
    EXPECT_EQ(ConnectionController::hostPairingName(host), "Brelvane Host · 3F2A");
}

// A refusal by the device counts as an app that is not listening yet, so the request is repeated
// after a pause. The pause doubles from 250 ms and stops growing at 1000 ms. Five requests have
// four pauses between them, and the fifth refusal is reported as the error.
TEST(USBControlAttempts, FiveRefusalsOfAnAppNotYetListeningEndInTheRejection) {
    ConnectionHarness h;
    const USBMuxDevice cable{7, "SERIAL-7", "USB"};
    h.set([&](HostPublishedState& s) { s.usbDevices = {cable}; });
    h.controller->connectUSBDevice(cable, DeviceSessionPreset::displayOnly);
    std::vector<std::chrono::milliseconds> pauses;
    for (int request = 1; request <= 5; ++request) {
        // Answering takes the request off the list, so one entry in each round is the new attempt,
        // not a leftover.
        ASSERT_EQ(h.usb->requests.size(), 1u) << request;
        EXPECT_EQ(h.status(), kUSBConnecting);
        h.usb->answer(USBMuxError::deviceRejected(3));
        h.mainActor->runUntilIdle();
        // No pause follows the last refusal; waiting here would record a fifth one.
        if (request == 5) break;
        EXPECT_EQ(h.status(), kUSBWaiting) << request;
        std::chrono::milliseconds waited{0};
        // Time moves in 50 ms steps, of which all expected pauses are multiples, so the sum is
        // exact. The 5 s limit ends the loop if no retry comes, and the size check of the next
        // round then fails.
        while (h.usb->requests.empty() && waited < 5s) {
            h.mainActor->advance(50ms);
            waited += 50ms;
        }
        pauses.push_back(waited);
    }
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms, 1000ms}));
    EXPECT_EQ(h.status(), USBMuxError::deviceRejected(3).description());
    // Ten times the longest pause, enough to show that no sixth request is waiting.
    h.mainActor->advance(10s);
    EXPECT_TRUE(h.usb->requests.empty());
    EXPECT_EQ(std::count(h.statuses.begin(), h.statuses.end(), kUSBWaiting), 4);
}

// A pending retry must notice that its reason is gone. Each row refuses the first request, changes
// one thing during the pause and expects no second request.
TEST(USBControlAttempts, AStaleChainOrAnUnpluggedCableStopsTheRetries) {
    struct Case {
        const char* what;
        // Runs between the first refusal and the moment the retry would be sent.
        std::function<void(ConnectionHarness&, const USBMuxDevice&)> meanwhile;
    };
    const Case cases[] = {
        {"unplugged",
         [](ConnectionHarness& h, const USBMuxDevice&) {
             h.set([](HostPublishedState& s) { s.usbDevices.clear(); });
         }},
        {"policy change",
         [](ConnectionHarness& h, const USBMuxDevice&) {
             h.set([](HostPublishedState& s) {
                 s.connectionPolicy = ConnectionPolicy::wirelessOnly;
             });
             // Changing the published state alone does not call the controller; the test passes
             // the change on itself.
             h.controller->connectionPolicyChanged();
         }},
        {"pairing cancelled",
         [](ConnectionHarness& h, const USBMuxDevice&) { h.controller->cancelPairing(); }},
        {"host stopped", [](ConnectionHarness& h, const USBMuxDevice&) { h.controller->stop(); }},
    };
    for (const auto& c : cases) {
        ConnectionHarness h;
        const USBMuxDevice cable{7, "SERIAL-7", "USB"};
        h.set([&](HostPublishedState& s) { s.usbDevices = {cable}; });
        h.controller->connectUSBDevice(cable, DeviceSessionPreset::displayOnly);
        h.usb->answer(USBMuxError::deviceRejected(3));
        h.mainActor->runUntilIdle();
        // Makes sure a retry is really pending. Without this the row would also pass if the first
        // refusal had simply ended the attempt.
        ASSERT_EQ(h.status(), kUSBWaiting) << c.what;
        c.meanwhile(h, cable);
        // Well beyond the first pause of 250 ms, so a retry that survived the change would have
        // shown up.
        h.mainActor->advance(5s);
        EXPECT_TRUE(h.usb->requests.empty()) << c.what;
    }
    // A completion of an attempt the gate no longer holds is dropped and its
    // tunnel closed: the second choice of the same device wins.
    ConnectionHarness h;
    const USBMuxDevice cable{7, "SERIAL-7", "USB"};
    h.set([&](HostPublishedState& s) { s.usbDevices = {cable}; });
    h.controller->connectUSBDevice(cable, DeviceSessionPreset::displayOnly);
    // Choosing the device again replaces the first attempt but does not withdraw its request, so
    // two are outstanding and the older one can still complete.
    h.controller->connectUSBDevice(cable, DeviceSessionPreset::displayOnly);
    ASSERT_EQ(h.usb->requests.size(), 2u);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    USBMuxTunnel tunnel(h.runtime.context());
    // The tunnel now owns the first descriptor. The second stays with the test, which uses it to
    // see whether the tunnel gets closed and closes it by hand at the end.
    tunnel.assign(asio::local::stream_protocol(), fds[0]);
    // Moved, not shared: the receiving side alone decides when the descriptor closes, and the read
    // below depends on that.
    h.usb->answer(std::move(tunnel));
    h.mainActor->runUntilIdle();
    // The late tunnel never reached the connector, so no handshake was started on it.
    EXPECT_EQ(h.connector->tunnels, 0);
    char byte = 0;
    // Zero from recv means the other end was closed. Were the tunnel kept open, this blocking call
    // would hang instead of failing.
    EXPECT_EQ(::recv(fds[1], &byte, 1, 0), 0);  // closed by the host
    ::close(fds[1]);
}

// Admission over a socket pair with a receiver app that trusts the host: the
// trusted resumption needs no code.
TEST(ConnectionAdmission, ATrustedReceiverIsAdmittedAndAskedToBeginItsSession) {
    ConnectionHarness h;
    auto receiver = app("거실 iPad");
    h.trust(receiver, h.clock.wallNow());
    // Has to be set before connecting, because the dial is answered by whichever receiver is set
    // here.
    h.connector->answering = &receiver;
    h.controller->connectReceiver(h.nearby(receiver), false, DeviceSessionRoles::displayAndAudio);
    // The begin message is the last step of the admission, so once the receiver has seen it the
    // record and status below are settled.
    ASSERT_TRUE(h.pumpUntil([&] { return receiver.sawBeginDeviceSession(); })) << h.status();
    ASSERT_EQ(h.controller->pending().size(), 1u);
    // Refers into the controller's own map. It must not be used after the cancel below, which
    // removes the record.
    const auto& record = h.controller->pending().begin()->second;
    EXPECT_EQ(record.peer.id, receiver.id);
    EXPECT_EQ(record.connectionState.phase(), DeviceSessionConnectionPhase::configuring);
    EXPECT_EQ(record.connectionState.request().roles, DeviceSessionRoles::displayAndAudio);
    EXPECT_FALSE(h.controller->hasActivePairing());
    EXPECT_EQ(h.status(), "거실 iPad에 화면과 오디오 연결을 준비하는 중입니다.");
    ASSERT_EQ(h.state().connectedDeviceSessions.size(), 1u);
    EXPECT_TRUE(h.offeredPreferences.empty());  // not a first trust

    // The receiver goes away: the record is cleaned up without a word to it
    // and its reconnect is scheduled.
    receiver.sessions.back()->cancel();
    ASSERT_TRUE(h.pumpUntil([&] { return h.controller->pending().empty(); }));
    EXPECT_EQ(h.status(), "연결이 예기치 않게 끊겨 0.5초 후 안전하게 자동 재연결합니다.");
    // Only the schedule is checked; the delay of 0.5 s in the status is the first step of the
    // back-off.
    EXPECT_TRUE(h.reconnect.reconnectDelays().contains(receiver.id));
}

// A connection the host ends because the receiver broke the protocol on it
// used to read as an unexpected loss with a reconnect, and the reason was
// gone. The status keeps the refusal's own text, nothing more goes to the
// receiver, and, as for every breach, no reconnect is scheduled.
TEST(ConnectionClosed, AConnectionTheHostEndsForABreachKeepsTheRefusalsText) {
    struct Case {
        const char* what;
        // Written to the wire as they are, past the receiver's own framing and sealing.
        Bytes bytes;
        std::string status;
    };
    // The first row sends four length bytes and no body, so the length alone must lead to the
    // refusal. The second sends a complete ping that would be readable, but in the clear after the
    // channel has been sealed; there the state of the channel is at fault, not the message.
    const Case cases[] = {
        {"a frame longer than any", Bytes{0xFF, 0xFF, 0xFF, 0xFF},
         "제어 연결 종료: 올바르지 않은 제어 프레임 길이입니다."},
        {"a clear frame on the sealed channel",
         frame(0, toBytes(R"({"ping":{"sequence":1,"sentNanoseconds":2}})")),
         "제어 연결 종료: 제어 채널 암호화 상태가 올바르지 않습니다."},
    };
    for (const auto& c : cases) {
        ConnectionHarness h;
        SimulatedReceiverApp receiver;
        receiver.name = "케이블 iPad";
        h.planOverCable(receiver, USBMuxDevice{9, "SERIAL-9", "USB"});
        ASSERT_EQ(h.usb->requests.size(), 1u) << c.what;
        // Filled in by tunnelTo with a descriptor for the receiver's side of the tunnel. It
        // belongs to the test, which closes it at the end of the row.
        int raw = -1;
        h.usb->answer(h.connector->tunnelTo(receiver, &raw));
        ASSERT_TRUE(h.pumpUntil([&] { return receiver.sawBeginDeviceSession(); }))
            << c.what << ": " << h.status();
        // MSG_NOSIGNAL turns a write to a closed socket into an error return; otherwise SIGPIPE
        // would end the whole test program.
        ASSERT_EQ(::send(raw, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        ASSERT_TRUE(h.pumpUntil([&] { return h.controller->pending().empty(); })) << c.what;
        ASSERT_TRUE(h.pumpUntil([&] { return !receiver.terminations.empty(); })) << c.what;
        EXPECT_EQ(h.status(), c.status) << c.what;
        EXPECT_FALSE(h.reconnect.reconnectDelays().contains(receiver.id)) << c.what;
        // The connection closes without a goodbye. The reason is shown on the host only.
        EXPECT_TRUE(receiver.disconnectReasons().empty()) << c.what;
        ::close(raw);
    }
}

// An admitted receiver starts with what its display kept: the saved quality
// profile and display mode; its edge is the published default placement.
// Where nothing usable is kept, the default profile and no mode.
TEST(ConnectionAdmission, AReceiverStartsWithItsKeptProfileAndModeAtTheDefaultPlacement) {
    ConnectionHarness h;
    auto kept = app("서재 iPad");
    auto unreadable = app("새 iPad");
    h.trust(kept, h.clock.wallNow());
    h.trust(unreadable, h.clock.wallNow());
    // Settings are kept under a key made from the receiver's id, so the two receivers cannot read
    // each other's entry.
    h.defaults.set(SavedDisplaySettings::layoutKey(kept.id),
                   DefaultsDictionary{{"edge", "left"},
                                      {"qualityProfile", "balanced"},
                                      {"displayMode", DefaultsDictionary{{"pixelWidth", 2048},
                                                                         {"pixelHeight", 1536},
                                                                         {"logicalScale", 2.0},
                                                                         {"refreshRate", 60}}}});
    // A profile no case names, a mode below the smallest size.
    h.defaults.set(SavedDisplaySettings::layoutKey(unreadable.id),
                   DefaultsDictionary{{"qualityProfile", "Balanced"},
                                      {"displayMode", DefaultsDictionary{{"pixelWidth", 200},
                                                                         {"pixelHeight", 1536},
                                                                         {"logicalScale", 2.0},
                                                                         {"refreshRate", 60}}}});
    h.set([](HostPublishedState& s) {
        // Both published defaults differ from the stored values: "above" against "left",
        // lowLatency against "balanced". Each result below therefore shows which source it came
        // from.
        s.placement = DisplayEdge::above;
        s.defaultQualityProfile = StreamQualityProfile::lowLatency;
    });
    for (SimulatedReceiverApp* receiver : {&kept, &unreadable}) {
        // Switched before each dial. The first receiver remains pending while the second is
        // admitted, so both records can be compared afterwards.
        h.connector->answering = receiver;
        h.controller->connectReceiver(h.nearby(*receiver), false, DeviceSessionRoles::display);
        ASSERT_TRUE(h.pumpUntil([&] { return receiver->sawBeginDeviceSession(); })) << h.status();
    }
    const PendingReceiver& first = h.controller->pending().at(kept.id);
    EXPECT_EQ(first.qualityProfile, StreamQualityProfile::balanced);
    EXPECT_EQ(first.selectedDisplayMode, (DisplayMode{2048, 1536, 2.0, 60}));
    // The stored "left" is not applied; the placement comes from the published state even where
    // the rest of the entry is used.
    EXPECT_EQ(first.edge, DisplayEdge::above);
    const PendingReceiver& second = h.controller->pending().at(unreadable.id);
    // "Balanced" differs from the accepted "balanced" in its capital only, so the match is exact
    // and the default takes over.
    EXPECT_EQ(second.qualityProfile, StreamQualityProfile::lowLatency);
    // A width of 200 makes the whole mode unusable. It is left out, not raised to a permitted
    // size.
    EXPECT_FALSE(second.selectedDisplayMode);
    EXPECT_EQ(second.edge, DisplayEdge::above);
}

TEST(ConnectionAdmission, AnotherIdentityAnsweringTheAutomaticTargetIsRefused) {
    ConnectionHarness h;
    auto target = app("목표 iPad");
    auto impostor = app("다른 iPad");
    h.trust(target, h.clock.wallNow());
    // The other receiver is trusted as well, so it is refused for not being the one the attempt
    // was meant for, not for lack of trust.
    h.trust(impostor, h.clock.wallNow());
    // The impostor advertises the target's tag.
    auto listed = h.nearby(target);
    h.set([&](HostPublishedState& s) { s.discoveredReceivers = {listed}; });
    h.connector->answering = &impostor;
    h.controller->planAutomaticConnections();
    // Shows that the plan really began an automatic attempt with this target; the identity check
    // below depends on it.
    ASSERT_EQ(h.reconnect.activeAttempt(), target.id);
    ASSERT_TRUE(h.pumpUntil([&] { return !h.controller->hasActivePairing(); }));
    EXPECT_TRUE(h.controller->pending().empty());
    EXPECT_EQ(h.status(), "자동 재연결 대상과 다른 기기 신원을 차단했습니다.");
    EXPECT_FALSE(h.reconnect.activeAttempt());
    // The target itself did nothing wrong, so it remains due for another try.
    EXPECT_TRUE(h.reconnect.reconnectDelays().contains(target.id));
}

// Every silent end of an automatic attempt clears its target: afterwards the
// user's own connection of another trusted receiver is admitted (a target
// left set would refuse it as another identity).
TEST(AutomaticReconnect, EveryEndOfAnAutomaticAttemptClearsItsTarget) {
    struct Case {
        const char* what;
        // Brings the attempt to its end; empty where the start itself is refused.
        std::function<void(ConnectionHarness&)> end;
    };
    const Case cases[] = {
        {"prerequisites refuse at the start", [](ConnectionHarness&) {}},
        {"completion dropped after unplugging",
         [](ConnectionHarness& h) {
             h.set([](HostPublishedState& s) { s.usbDevices.clear(); });
             h.usb->answer(USBMuxError::deviceRejected(3));
         }},
        {"retry finds the cable gone",
         [](ConnectionHarness& h) {
             h.usb->answer(USBMuxError::deviceRejected(3));
             h.mainActor->runUntilIdle();
             h.set([](HostPublishedState& s) { s.usbDevices.clear(); });
             // Longer than the 250 ms pause, so the retry wakes up and finds the cable missing.
             h.mainActor->advance(2s);
         }},
        {"retry after the policy stopped allowing USB",
         [](ConnectionHarness& h) {
             h.usb->answer(USBMuxError::deviceRejected(3));
             h.mainActor->runUntilIdle();
             h.set([](HostPublishedState& s) {
                 s.connectionPolicy = ConnectionPolicy::wirelessOnly;
             });
             h.mainActor->advance(2s);
             // Set back so that the user's connection below runs under the same policy as in the
             // other rows.
             h.set([](HostPublishedState& s) { s.connectionPolicy = ConnectionPolicy::automatic; });
         }},
    };
    for (const auto& c : cases) {
        ConnectionHarness h;
        auto target = app("목표 iPad");
        auto other = app("다른 iPad");
        h.trust(target, h.clock.wallNow());
        // Verified an hour earlier than the target, which keeps the target the newest candidate
        // for the planner.
        h.trust(other, h.clock.wallNow() - 1h);
        const USBMuxDevice cable{7, "SERIAL-7", "USB"};
        h.controller->usbBindings().bind(cable, target.id);
        h.set([&](HostPublishedState& s) { s.usbDevices = {cable}; });
        // The row is recognized by its text, so a change to that text has to be made in both
        // places.
        const bool refusedAtStart = std::string(c.what) == "prerequisites refuse at the start";
        h.prerequisitesMet = !refusedAtStart;

        h.controller->planAutomaticConnections();
        EXPECT_EQ(h.usb->requests.size(), refusedAtStart ? 0u : 1u) << c.what;
        c.end(h);
        h.mainActor->runUntilIdle();
        EXPECT_FALSE(h.reconnect.activeAttempt()) << c.what;
        // These ends are silent: unlike a lost connection, they schedule no further try.
        EXPECT_FALSE(h.reconnect.reconnectDelays().contains(target.id)) << c.what;

        h.prerequisitesMet = true;
        h.connector->answering = &other;
        // The real proof: a target left behind would turn this receiver away as a foreign
        // identity.
        h.controller->connectReceiver(h.nearby(other), false, DeviceSessionRoles::display);
        ASSERT_TRUE(h.pumpUntil([&] { return other.sawBeginDeviceSession(); }))
            << c.what << ": " << h.status();
        EXPECT_TRUE(h.controller->pending().contains(other.id)) << c.what;
    }
}

// A candidate must be discovered, not paused, and verified within the window; among those left the
// latest verification wins. With a window of one hour, 50 minutes and 1 minute both qualify, and 1
// minute is chosen.
TEST(AutomaticReconnect, ThePlannerTriesTheNewestEligibleReceiverAndSkipsTheBusy) {
    ConnectionHarness h;
    const auto now = h.clock.wallNow();
    auto older = app("오래된 iPad");
    auto newer = app("새 iPhone");
    auto paused = app("멈춘 iPad");
    auto outside = app("창 밖 iPad");
    h.trust(older, now - 50min);
    h.trust(newer, now - 1min);
    // The latest verification that is not in the future, so only the pause keeps this receiver
    // from being chosen.
    h.trust(paused, now);
    h.trust(outside, now + 10min);  // a verification in the future
    h.set([&](HostPublishedState& s) {
        s.automaticReconnectWindow = TrustedReconnectWindow::oneHour;
        s.automaticReconnectSuppressed = {paused.id};
        // The expected receiver is listed last, so taking the first match would pick the wrong
        // one.
        s.discoveredReceivers = {h.nearby(outside), h.nearby(paused), h.nearby(older),
                                 h.nearby(newer)};
    });
    h.controller->planAutomaticConnections();
    EXPECT_EQ(h.reconnect.activeAttempt(), newer.id);
    ASSERT_EQ(h.connector->requests.size(), 1u);
    EXPECT_EQ(std::get<ServiceEndpoint>(h.connector->requests.front().endpoint.value).name,
              "새 iPhone");
    // The status has a non-breaking hyphen in "Wi-Fi", written as an escape here because an
    // ordinary hyphen looks alike but would not compare equal.
    EXPECT_EQ(h.status(), "새 iPhone과 Wi\u2011Fi에서 저장된 신뢰 키로 자동 재연결합니다.");

    // While the attempt runs, the planner does nothing more.
    h.controller->planAutomaticConnections();
    EXPECT_EQ(h.connector->requests.size(), 1u);
}

// Scheduling again without success lengthens the delay: 0.5 s at first, 15 s at the sixth and 30 s
// at the eighth. A refresh by the user starts the series over.
TEST(AutomaticReconnect, ScheduledReconnectsBackOffAndRespectTheirChecks) {
    ConnectionHarness h;
    auto receiver = app("거실 iPad");
    h.trust(receiver, h.clock.wallNow());
    std::vector<std::string> texts;
    for (int attempt = 1; attempt <= 8; ++attempt) {
        // No time passes between the calls, so no scheduled task wakes up; each call only moves
        // the back-off one step on.
        h.controller->scheduleAutomaticReconnect(receiver.id);
        texts.push_back(h.status());
    }
    EXPECT_EQ(texts.front(), "연결이 예기치 않게 끊겨 0.5초 후 안전하게 자동 재연결합니다.");
    EXPECT_EQ(texts[5], "연결이 예기치 않게 끊겨 15.0초 후 안전하게 자동 재연결합니다.");
    EXPECT_EQ(texts[7], "연결이 예기치 않게 끊겨 30.0초 후 안전하게 자동 재연결합니다.");
    h.controller->refreshReceivers();
    h.controller->scheduleAutomaticReconnect(receiver.id);
    EXPECT_EQ(h.status(), "연결이 예기치 않게 끊겨 0.5초 후 안전하게 자동 재연결합니다.");

    // The task refreshes discovery and runs the planner when it wakes.
    const int refreshes = h.refreshes;
    h.mainActor->advance(500ms);
    // Exactly one more: the very first schedule was also due after 0.5 s and would add a second
    // refresh if later ones did not replace it.
    EXPECT_EQ(h.refreshes, refreshes + 1);

    // Paused, outside the window or untrusted: nothing is scheduled.
    h.set([&](HostPublishedState& s) { s.automaticReconnectSuppressed = {receiver.id}; });
    h.controller->scheduleAutomaticReconnect(receiver.id);
    EXPECT_FALSE(h.reconnect.reconnectDelays().contains(receiver.id));
    // A random id belongs to no trusted receiver.
    h.controller->scheduleAutomaticReconnect(DeviceID::random());
    EXPECT_TRUE(h.reconnect.reconnectDelays().empty());
}

TEST(AutomaticReconnect, AFailedAutomaticCableAttemptCoolsTheUSBRouteFor5Seconds) {
    ConnectionHarness h;
    auto receiver = app("거실 iPad");
    const USBMuxDevice cable{7, "SERIAL-7", "USB"};
    h.planOverCable(receiver, cable);
    ASSERT_EQ(h.usb->requests.size(), 1u);
    // A timeout ends the attempt at once, whereas a refusal by the device would be retried over
    // the cable.
    h.usb->answer(USBMuxError::requestTimedOut());
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(h.reconnect.activeAttempt());
    EXPECT_TRUE(h.controller->isAutomaticUSBRouteCoolingDown(receiver.id));
    // The cable is still attached and bound; the cooling period alone hides it from the route
    // choice.
    EXPECT_FALSE(h.controller->preferredUSBDevice(h.nearby(receiver)));
    // The reconnect after 0.5 s goes over the network.
    h.mainActor->advance(500ms);
    EXPECT_TRUE(h.usb->requests.empty());
    EXPECT_EQ(h.connector->requests.size(), 1u);
    // Ends the network attempt that has just begun, so that it does not run on while the clock
    // moves.
    h.controller->cancelActiveAutomaticReconnectAttempt();
    // Together with the 500 ms above this is 5.5 s after the failure, past the 5 s of cooling.
    h.mainActor->advance(5s);
    EXPECT_FALSE(h.controller->isAutomaticUSBRouteCoolingDown(receiver.id));
    EXPECT_EQ(h.controller->preferredUSBDevice(h.nearby(receiver)), cable);
}

// The user picked the receiver on the network; the cable it also sits on is
// faster, and the status says that is the way it goes.
TEST(ConnectionRoad, ANetworkPickThatGoesOverTheCableSaysSo) {
    ConnectionHarness h;
    auto receiver = app("거실 iPad");
    const USBMuxDevice cable{7, "SERIAL-7", "USB"};
    h.trust(receiver, h.clock.wallNow());
    h.controller->usbBindings().bind(cable, receiver.id);
    h.set([&](HostPublishedState& s) { s.usbDevices = {cable}; });
    // The endpoint given is the network one. The binding and the attached cable together redirect
    // it, and no network dial is made beside the USB request.
    h.controller->connectReceiver(h.nearby(receiver), false, DeviceSessionRoles::display);
    EXPECT_EQ(h.usb->requests.size(), 1u);
    EXPECT_TRUE(h.connector->requests.empty());
    EXPECT_EQ(h.status(), "거실 iPad에 사용할 수 있는 더 빠른 USB 케이블을 우선합니다.");
}

TEST(ConnectionRoad, AResolutionThatFindsNoLocalAddressFailsAsInvalid) {
    ConnectionHarness h;
    auto receiver = app("유선 iPad");
    h.set([](HostPublishedState& s) { s.connectionPolicy = ConnectionPolicy::wiredOnly; });
    // The service resolves, but only to a public address. With no local one left the result counts
    // as invalid and is not dialed.
    h.discovery->setResolution(ServiceName{receiver.name, "_quorvel._tcp", "local."},
                               ServiceResolution{"ipad.local.", 51349, {"8.8.8.8"}});
    h.controller->connectReceiver(h.nearby(receiver, LinkKind::thunderboltOrEthernet), false);
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(h.controller->hasActiveResolution());
    EXPECT_TRUE(h.connector->requests.empty());
    EXPECT_EQ(h.status(), "mDNS 수신기 주소 형식이 올바르지 않습니다.");
    // The failure also refreshes discovery once, so a stale entry can be replaced.
    EXPECT_EQ(h.refreshes, 1);

    // A resolution that never answers times out after 4 s.
    h.discovery->setResolution(ServiceName{receiver.name, "_quorvel._tcp", "local."}, std::nullopt);
    // Connecting again right after the failure shows that the failed resolution leaves nothing
    // behind that would block a new one.
    h.controller->connectReceiver(h.nearby(receiver, LinkKind::thunderboltOrEthernet), false);
    EXPECT_TRUE(h.controller->hasActiveResolution());
    // Stops 1 ms short of the limit, so the two steps pin the timeout to exactly 4000 ms.
    h.mainActor->advance(3999ms);
    EXPECT_TRUE(h.controller->hasActiveResolution());
    h.mainActor->advance(1ms);
    EXPECT_FALSE(h.controller->hasActiveResolution());
    EXPECT_EQ(h.status(),
              "mDNS 수신기 주소를 확인하지 못했습니다. 목록을 새로고친 뒤 다시 시도하세요.");

    // A resolved address is dialed as a host and port.
    h.discovery->setResolution(ServiceName{receiver.name, "_quorvel._tcp", "local."},
                               ServiceResolution{"ipad.local.", 51349, {"10.0.0.5"}});
    h.controller->connectReceiver(h.nearby(receiver, LinkKind::thunderboltOrEthernet), false);
    h.mainActor->runUntilIdle();
    // One dial over all three attempts: the invalid and the timed-out resolution never reached the
    // connector.
    ASSERT_EQ(h.connector->requests.size(), 1u);
    // The resolved address is used, not the host name "ipad.local." that came with it.
    EXPECT_EQ(h.connector->requests.front().endpoint,
              (NetworkEndpoint{HostPortEndpoint{"10.0.0.5", 51349}}));
}

TEST(ConnectionRoad, TheStopTellsEveryReceiver) {
    ConnectionHarness h;
    // The result is the number of receivers that were told, zero with none connected.
    EXPECT_EQ(h.controller->disconnectAllForStop(), 0);
    auto receiver = app("거실 iPad");
    h.trust(receiver, h.clock.wallNow());
    h.connector->answering = &receiver;
    h.controller->connectReceiver(h.nearby(receiver), false, DeviceSessionRoles::display);
    ASSERT_TRUE(h.pumpUntil([&] { return receiver.sawBeginDeviceSession(); }));
    EXPECT_EQ(h.controller->disconnectAllForStop(), 1);
    // The record is gone at once, while the goodbye is still on its way; the connection outlives
    // it for the grace period.
    EXPECT_TRUE(h.controller->pending().empty());
    // The receiver hears why before the connection closes, at the end of
    // the goodbye's grace.
    ASSERT_TRUE(h.pumpUntil([&] { return !receiver.disconnectReasons().empty(); }));
    // Lets the grace period run out. The goodbye is awaited first, so it is known to have arrived
    // before the close.
    h.mainActor->advance(1s);
    ASSERT_TRUE(h.pumpUntil([&] { return !receiver.terminations.empty(); }));
    const auto said = std::find_if(receiver.messages.begin(), receiver.messages.end(),
                                   [](const ControlMessage& message) {
                                       return message.kind() == ControlMessage::Kind::disconnect;
                                   });
    // Stops the test before the iterator is read; with no disconnect message it would point past
    // the end.
    ASSERT_NE(said, receiver.messages.end());
    EXPECT_EQ(said->getIf<ControlMessage::Kind::disconnect>()->reason, "호스트 앱을 종료합니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
