/*
 * Runs the QR quick connection against the harness's connection controller, with simulated
 * receivers and virtual time. A test publishes an invitation, builds from the shown payload the
 * advertisement a scanning receiver would make, and hands the controller a new receiver list; a
 * verified answer then comes back through the delegate as a connection attempt. The tests follow
 * the payload, expiry, status text and availability as that attempt succeeds, is refused, closes
 * or is cancelled. Controller and quick connection share one published state, so a direct edit of
 * it has to be followed by a call that works out availability again.
 */
#include "app/model/connection/qr_quick_connection.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "tests/app/model/connection_controller_harness.hpp"
#include "transport/control/control_connection_error.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Availability = HostQRQuickConnectionAvailability;

// Status texts are compared as whole strings, so a change of wording in the model fails these
// tests too.
constexpr const char* kOffered =
    "iPhone 또는 iPad 수신기에서 QR을 스캔하세요. 6자리 번호와 현장 승인은 그대로 확인합니다.";
constexpr const char* kExpired = "QR 빠른 연결 초대가 만료되었습니다. 필요하면 새 QR을 만드세요.";
constexpr const char* kMatched = "QR을 스캔한 수신기를 찾았습니다. 6자리 번호 인증을 시작합니다.";
constexpr const char* kRetrying =
    "수신기가 아직 연결을 받을 수 없어 QR 유효 시간 안에서 다시 찾는 중입니다.";

SimulatedReceiverApp app(std::string name) {
    SimulatedReceiverApp receiver;
    receiver.name = std::move(name);
    return receiver;
}

// The road with its QR quick connection, as the model wires them.
struct QRHarness : ConnectionHarness {
    // The model's wiring, on the harness's identity and road.
    class QRDelegate final : public QRQuickConnection::Delegate {
    public:
        explicit QRDelegate(QRHarness& h) : h_(h) {}
        const std::optional<DeviceIdentity>& identity() const override { return h_.identity; }
        std::optional<std::string> identityErrorMessage() const override { return std::nullopt; }
        // A resolution counts as well as a pairing. Under wiredOnly the address lookup runs before
        // there is a pairing, and a second attempt must not start in that gap.
        bool attemptInProgress() const override {
            return h_.controller->hasActivePairing() || h_.controller->hasActiveResolution();
        }
        // One entry per record, duplicates kept: two display receivers give two display entries,
        // which is how the limit of two can be seen. The roles are those requested, so a session
        // still being configured already takes its place.
        std::vector<DeviceSessionRoles> pendingRoles() const override {
            std::vector<DeviceSessionRoles> roles;
            for (const auto& [id, record] : h_.controller->pending()) {
                roles.push_back(record.connectionState.request().roles);
            }
            return roles;
        }
        // Read from the published state on each call, so a preset that a test changes later counts
        // at the next evaluation without rebuilding the harness.
        DeviceSessionRoles requestedRoles() const override {
            return roles(h_.state().newDeviceSessionPreset);
        }
        bool ensurePrerequisites(DeviceSessionRoles requested) override {
            return h_.controller->ensureConnectionPrerequisites(requested);
        }
        // The expectation goes along with the attempt, which lets admission compare the paired
        // identity with the one that answered. No roles are named here, unlike the direct
        // connectReceiver calls in the tests, which ask for display.
        void connect(const DiscoveredReceiver& receiver,
                     const QRPairingExpectation& expectation) override {
            h_.controller->connectReceiver(receiver, false, std::nullopt, true, expectation);
        }

    private:
        QRHarness& h_;
    };
    // Must stay above qr, which is constructed with it. Members are initialised in declaration
    // order and destroyed in reverse, so the delegate is there for the whole life of qr.
    QRDelegate qrDelegate{*this};
    QRQuickConnection qr{*mainActor, clock, publisher, qrDelegate};

    QRHarness() {
        // The controller gets a plain pointer to a member of this struct; the destructor takes it
        // back.
        controller->attachQRQuickConnection(&qr);
        // Publishes the first availability, so a test can read ready straight after construction.
        qr.updateAvailability();
    }
    // The destructor body runs before qr is destroyed, while the controller is reached through the
    // base and lives on until later. Without the detach it would keep a pointer to a dead object
    // during the rest of the teardown.
    ~QRHarness() { controller->attachQRQuickConnection(nullptr); }

    // Virtual time for the main actor and the clocks alike.
    void advance(std::chrono::nanoseconds step) {
        // The clock moves first, so a timer that the main actor fires in this step already reads
        // the new wall time. In the other order an expiry callback would run while the clock still
        // showed a moment before the expiry.
        clock.advance(step);
        mainActor->advance(step);
    }

    // What a receiver that scanned the shown code advertises.
    DiscoveredReceiver answering(const SimulatedReceiverApp& receiver) {
        // Needs an invitation on show, since the payload is dereferenced unchecked. The answer is
        // bound to the code shown at the time of the call: create another invitation afterwards
        // and this same answer becomes a stale one.
        DiscoveredReceiver listed = nearby(receiver);
        const auto scanned =
            QRPairingInvitation::fromPairingURL(*state().qrInvitationPayload, clock.wallNow());
        listed.qrAdvertisement = scanned.makeAdvertisement(
            receiver.id, receiver.identity.signingPublicKey(), clock.wallNow());
        return listed;
    }

    // The list is published before the controller is notified, because receiversChanged is given
    // no list of its own.
    void list(std::vector<DiscoveredReceiver> receivers) {
        set([&](HostPublishedState& s) { s.discoveredReceivers = std::move(receivers); });
        controller->receiversChanged();
    }
};

TEST(QRQuickConnection, AvailabilityTakesTheFirstReasonThatApplies) {
    QRHarness h;
    EXPECT_EQ(h.state().qrQuickConnectionAvailability, Availability::ready);

    struct Case {
        const char* what;
        std::function<void(QRHarness&)> edit;
        Availability expected;
    };
    // Each case gets a fresh harness, so reasons do not pile up. The second case sets two reasons
    // on purpose: a missing identity and usbOnly together must report the identity, which fixes
    // their order.
    const Case cases[] = {
        {"stopped", [](QRHarness& x) { x.set([](auto& s) { s.isRunning = false; }); },
         Availability::hostStopped},
        {"no identity outranks usbOnly",
         [](QRHarness& x) {
             x.identity.reset();
             x.set([](auto& s) { s.connectionPolicy = ConnectionPolicy::usbOnly; });
         },
         Availability::identityUnavailable},
        {"usbOnly",
         [](QRHarness& x) {
             x.set([](auto& s) { s.connectionPolicy = ConnectionPolicy::usbOnly; });
         },
         Availability::networkDisabled},
        {"input-controller preset",
         [](QRHarness& x) {
             x.set(
                 [](auto& s) { s.newDeviceSessionPreset = DeviceSessionPreset::inputController; });
         },
         Availability::inputControllerLimitReached},
    };
    for (const auto& c : cases) {
        QRHarness x;
        c.edit(x);
        // The edits go straight into the state, past the controller, so availability has to be
        // worked out by hand here.
        x.qr.updateAvailability();
        EXPECT_EQ(x.state().qrQuickConnectionAvailability, c.expected) << c.what;
    }

    // A pairing under way makes it busy; its end makes it ready again.
    auto silent = app("무응답 iPad");
    // No answering receiver is set on the connector, so the pairing stays open until it is
    // cancelled. Availability is not refreshed by the test in this part: the controller must do it
    // at both the start and the end of the pairing.
    h.controller->connectReceiver(h.nearby(silent), false, DeviceSessionRoles::display);
    EXPECT_EQ(h.state().qrQuickConnectionAvailability, Availability::pairingInProgress);
    h.controller->cancelPairing();
    EXPECT_EQ(h.state().qrQuickConnectionAvailability, Availability::ready);

    // Two admitted display receivers reach the limit; the beta lifts it.
    auto first = app("첫째 iPad");
    auto second = app("둘째 iPad");
    for (auto* receiver : {&first, &second}) {
        // Trusted beforehand, so the session begins without a code being typed.
        h.trust(*receiver, h.clock.wallNow());
        h.connector->answering = receiver;
        h.controller->connectReceiver(h.nearby(*receiver), false, DeviceSessionRoles::display);
        ASSERT_TRUE(h.pumpUntil([&] { return receiver->sawBeginDeviceSession(); })) << h.status();
    }
    EXPECT_EQ(h.state().qrQuickConnectionAvailability, Availability::stableReceiverLimitReached);
    h.set([](auto& s) { s.multiReceiverBetaEnabled = true; });
    h.qr.updateAvailability();
    EXPECT_EQ(h.state().qrQuickConnectionAvailability, Availability::ready);
    // Losing one frees a place.
    h.set([](auto& s) { s.multiReceiverBetaEnabled = false; });
    // With the beta off again, two records would be at the limit. The cleanup leaves one, and the
    // controller itself has to refresh the availability.
    h.controller->cleanupReceiver(first.id, "끝", true);
    EXPECT_EQ(h.state().qrQuickConnectionAvailability, Availability::ready);
}

TEST(QRQuickConnection, AnInvitationLastsUntilItsWholeExpirySecond) {
    QRHarness h;
    // Made at a fractional second: the expiry is the whole second stored.
    h.clock.setWallNow(std::chrono::system_clock::time_point(1'800'000'000'400ms));
    h.qr.createInvitation();
    ASSERT_TRUE(h.state().qrInvitationPayload);
    EXPECT_TRUE(h.state().qrInvitationPayload->starts_with(QRPairingInvitation::urlPrefix));
    EXPECT_EQ(h.status(), kOffered);
    const auto expiresAt = *h.state().qrInvitationExpiresAt;
    EXPECT_EQ(expiresAt,
              std::chrono::system_clock::time_point(h.qr.activeInvitation()->expiresAt()));
    // Rounded up, so that advancing by the full wait can never stop short of the expiry.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(expiresAt - h.clock.wallNow());
    EXPECT_LE(wait, 60s);
    EXPECT_GT(wait, 59s);

    // Pins the edge to a millisecond: at 59.599 s the code is still offered, at 59.6 s it is gone.
    h.advance(wait - 1ms);
    EXPECT_TRUE(h.state().qrInvitationPayload);
    h.advance(1ms);
    EXPECT_FALSE(h.qr.activeInvitation());
    EXPECT_FALSE(h.state().qrInvitationPayload);
    EXPECT_FALSE(h.state().qrInvitationExpiresAt);
    EXPECT_EQ(h.status(), kExpired);

    // Cancelling with nothing offered says nothing.
    h.set([](auto& s) { s.statusMessage = "이전"; });
    h.qr.cancelInvitation();
    EXPECT_EQ(h.status(), "이전");
    h.qr.createInvitation();
    h.qr.cancelInvitation();
    EXPECT_EQ(h.status(), "QR 빠른 연결 초대를 취소했습니다.");
    EXPECT_FALSE(h.state().qrInvitationPayload);
}

TEST(QRQuickConnection, ASecondInvitationReplacesTheFirstAndOutlivesItsTimer) {
    QRHarness h;
    h.qr.createInvitation();
    const Uuid first = h.qr.activeInvitation()->id;
    h.advance(20s);
    h.qr.createInvitation();
    const Uuid second = h.qr.activeInvitation()->id;
    EXPECT_NE(first, second);
    // The first invitation was made at 0 s and the second at 20 s, so this is 61 s. The first
    // one's timer has come due by now and must not take the second away, which is 41 s old. The
    // next step reaches 81 s, past the second one's expiry as well.
    h.advance(41s);  // past the first one's expiry
    ASSERT_TRUE(h.qr.activeInvitation());
    EXPECT_EQ(h.qr.activeInvitation()->id, second);
    EXPECT_EQ(h.status(), kOffered);
    h.advance(20s);
    EXPECT_FALSE(h.qr.activeInvitation());
    EXPECT_EQ(h.status(), kExpired);

    // Not available: explained, nothing offered.
    h.set([](auto& s) { s.connectionPolicy = ConnectionPolicy::usbOnly; });
    h.qr.createInvitation();
    EXPECT_FALSE(h.qr.activeInvitation());
    EXPECT_EQ(h.status(),
              "진행 중인 인증을 마치고 네트워크 연결이 가능한 상태에서 QR 초대를 만드세요.");
}

TEST(QRQuickConnection, TheFirstVerifiedAnswerIsConnectedAndTheCodeHidden) {
    QRHarness h;
    auto stranger = app("남의 iPad");
    auto first = app("첫째 iPad");
    auto second = app("둘째 iPad");
    h.qr.createInvitation();
    // An answer to an older invitation does not verify and is skipped.
    auto stale = h.answering(stranger);
    h.qr.createInvitation();
    // Both answers are made after the second createInvitation, so they verify against the
    // invitation now active.
    auto a = h.answering(first);
    auto b = h.answering(second);
    auto plain = h.nearby(stranger);

    // With the limits reached for the preset, nothing starts; the code stays.
    h.set([](auto& s) { s.newDeviceSessionPreset = DeviceSessionPreset::inputController; });
    // The stale and the plain entry come first, so taking simply the head of the list would fail.
    // The same list is delivered again below: this refused pass must not use up any answer.
    h.list({stale, plain, a, b});
    EXPECT_TRUE(h.connector->requests.empty());
    EXPECT_TRUE(h.state().qrInvitationPayload);

    h.set([](auto& s) { s.newDeviceSessionPreset = DeviceSessionPreset::displayOnly; });
    h.list({stale, plain, a, b});
    ASSERT_EQ(h.connector->requests.size(), 1u);
    // Two answers verify, and the endpoint shows that the earlier one in the list won.
    EXPECT_EQ(h.connector->requests.front().endpoint, NetworkEndpoint{a.endpoint});
    EXPECT_TRUE(h.controller->hasActivePairing());
    EXPECT_FALSE(h.state().qrInvitationPayload);
    EXPECT_FALSE(h.state().qrInvitationExpiresAt);
    // Only the code is hidden. The invitation itself stays active, so the code can be shown again
    // if the attempt fails.
    EXPECT_TRUE(h.qr.activeInvitation());
    EXPECT_EQ(h.status(), kMatched);
    EXPECT_EQ(h.state().qrQuickConnectionAvailability, Availability::pairingInProgress);

    // A newer list while the pairing runs starts nothing more.
    h.list({b});
    EXPECT_EQ(h.connector->requests.size(), 1u);

    // The user's cancel ends the pairing and the invitation with it.
    h.controller->cancelPairing();
    EXPECT_FALSE(h.qr.activeInvitation());
    EXPECT_FALSE(h.state().qrInvitationPayload);
}

TEST(QRQuickConnection, ARefusedAttemptBringsTheCodeBack) {
    QRHarness h;
    auto receiver = app("유선 iPad");
    h.qr.createInvitation();
    const auto shown = *h.state().qrInvitationPayload;
    // wiredOnly resolves a Wi-Fi receiver first; its resolution fails.
    h.set([](auto& s) { s.connectionPolicy = ConnectionPolicy::wiredOnly; });
    // The service resolves to a public address, and the attempt ends with the text about an
    // invalid mDNS address.
    h.discovery->setResolution(ServiceName{receiver.name, "_quorvel._tcp", "local."},
                               ServiceResolution{"ipad.local.", 51349, {"8.8.8.8"}});
    h.list({h.answering(receiver)});
    // The lookup finishes only when the main actor runs, so the state during the attempt can be
    // checked first: resolving, with the code hidden.
    EXPECT_TRUE(h.controller->hasActiveResolution());
    EXPECT_FALSE(h.state().qrInvitationPayload);
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(h.controller->hasActiveResolution());
    // Compared with the payload saved at the start: the same invitation returns, not a new one.
    EXPECT_EQ(h.state().qrInvitationPayload, shown);
    EXPECT_EQ(h.status(), "mDNS 수신기 주소 형식이 올바르지 않습니다.");
}

TEST(QRQuickConnection, AClosedQRAttemptIsRetriedWhileTheInvitationLasts) {
    QRHarness h;
    auto receiver = app("스캔한 iPhone");
    h.qr.createInvitation();
    // Only the next stream is ended this way. The later attempt finds no answering receiver and
    // stays silent.
    h.connector->endNextWith = {ControlStreamState::failed,
                                std::make_error_code(std::errc::connection_refused)};
    h.list({h.answering(receiver)});
    ASSERT_TRUE(h.pumpUntil([&] { return !h.controller->hasActivePairing(); }));
    EXPECT_EQ(h.status(), kRetrying);
    EXPECT_TRUE(h.state().qrInvitationPayload);
    // The retry shows as one refresh. No new pairing starts until an answer is listed again.
    EXPECT_EQ(h.refreshes, 1);
    EXPECT_EQ(h.state().qrQuickConnectionAvailability, Availability::ready);
    EXPECT_FALSE(h.state().isShowingPermissionSetup);

    // The receiver's answer comes again: a new attempt to a receiver that
    // never speaks, which outlives the invitation and then ends by its
    // handshake limit.
    h.connector->timeouts = ControlConnectionTimeouts{0, 90, 0, std::nullopt, std::nullopt};
    h.list({h.answering(receiver)});
    ASSERT_TRUE(h.controller->hasActivePairing());
    // 61 s into the second attempt the invitation has run out, yet the pairing goes on. Another 30
    // s makes 91 s, past the 90 set above, and ends it.
    h.advance(61s);
    EXPECT_EQ(h.status(), kExpired);
    ASSERT_TRUE(h.controller->hasActivePairing());
    h.advance(30s);
    ASSERT_TRUE(h.pumpUntil([&] { return !h.controller->hasActivePairing(); }));
    // After the expiry a closed attempt is an ordinary failure: its own text replaces the expiry
    // text, no code comes back and no second refresh is asked for.
    EXPECT_NE(h.status(), kRetrying);
    EXPECT_NE(h.status(), kExpired);
    EXPECT_FALSE(h.state().qrInvitationPayload);
    EXPECT_EQ(h.refreshes, 1);
}

TEST(QRQuickConnection, ARefusedLocalNetworkOpensTheAssistantWithoutARetry) {
    QRHarness h;
    auto receiver = app("스캔한 iPhone");
    h.qr.createInvitation();
    // The stream is waiting, not failed, but with EPERM the attempt ends at once as a denied local
    // network permission instead of being retried.
    h.connector->endNextWith = {ControlStreamState::waiting,
                                std::error_code(EPERM, std::generic_category())};
    h.list({h.answering(receiver)});
    ASSERT_TRUE(h.pumpUntil([&] { return !h.controller->hasActivePairing(); }));
    const std::string denied(
        ControlConnectionError(ControlConnectionErrorCase::localNetworkPermissionDenied)
            .description());
    EXPECT_EQ(h.status(), denied);
    EXPECT_TRUE(h.state().localNetworkAccessDenied);
    EXPECT_TRUE(h.state().isShowingPermissionSetup);
    EXPECT_TRUE(h.state().hasPresentedPermissionSetupThisLaunch);
    EXPECT_TRUE(h.state().qrInvitationPayload);  // shown again, not retried
    EXPECT_EQ(h.refreshes, 0);
}

// The one test here that types a code: a scanned receiver is paired with the
// six digits, its invitation goes when the code is asked for, and admission
// checks that the paired identity is the one that answered.
TEST(QRQuickConnection, AScannedReceiverPairsWithTheCodeAndIsBoundToItsAnswer) {
    QRHarness h;
    auto receiver = app("새 iPhone");
    h.qr.createInvitation();
    h.connector->answering = &receiver;
    h.list({h.answering(receiver)});
    ASSERT_TRUE(h.pumpUntil([&] { return h.state().isShowingCodeEntry; })) << h.status();
    // Here the invitation itself is gone, not just hidden as it is while a pairing has only
    // started.
    EXPECT_FALSE(h.qr.activeInvitation());
    EXPECT_FALSE(h.state().qrInvitationPayload);
    ASSERT_TRUE(receiver.displayedCode);
    h.set([&](auto& s) { s.pairingCode = receiver.displayedCode->description(); });
    h.controller->submitPairingCode();
    ASSERT_TRUE(h.pumpUntil([&] { return receiver.sawBeginDeviceSession(); }, 180s)) << h.status();
    EXPECT_EQ(h.controller->pending().count(receiver.id), 1u);
    // Comparing with a list of one name also rules out a repeated offer.
    EXPECT_EQ(h.offeredPreferences, std::vector<std::string>{"새 iPhone"});
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
