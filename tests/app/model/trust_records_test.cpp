// Forgetting trusted receivers: one device or all of them, only while none of
// them is connected, taking their reconnection state and cable bindings
// along, and asking again about automatic reconnection once nobody is left.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/model/settings/host_settings_keys.hpp"
#include "core/surround/speaker_identification_plan.hpp"
#include "tests/app/model/connection_controller_harness.hpp"
#include "tests/app/model/road_model_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
namespace keys = host_settings_keys;

constexpr const char* kDisconnectFirst =
    "해당 기기의 연결을 먼저 해제한 뒤 신뢰 기록을 삭제하세요.";
constexpr const char* kRemoved =
    "선택한 기기의 신뢰 기록을 삭제했습니다. 다음 연결에서 6자리 번호를 다시 확인합니다.";
constexpr const char* kResetRefused = "모든 연결을 해제한 뒤 신뢰 기기 기록을 초기화하세요.";
constexpr const char* kReset =
    "저장된 신뢰 기기 기록을 모두 삭제했습니다. 다음 연결에서 다시 인증합니다.";
// Only the start of the text; the reason that follows comes from the failed store operation.
constexpr const char* kRemovalFailed = "신뢰 기기 기록 삭제 실패: ";

// Two trusted receivers, each bound to a cable, paused and waiting for a
// scheduled reconnect; the reconnection prompt was answered for the first.
struct TrustHarness : ConnectionHarness {
    SimulatedReceiverApp first;
    SimulatedReceiverApp second;
    const USBMuxDevice firstCable{1, "FIRST-1", "USB"};
    const USBMuxDevice secondCable{2, "SECOND-2", "USB"};

    // Gives both receivers the same kinds of state, so a test can tell what was removed for one
    // from what was kept for the other. The active attempt and the prompt's name belong to the
    // first alone.
    TrustHarness() {
        first.name = "거실 iPad";
        second.name = "서재 iPhone";
        trust(first, clock.wallNow() - 1min);
        trust(second, clock.wallNow());
        controller->usbBindings().bind(firstCable, first.id);
        controller->usbBindings().bind(secondCable, second.id);
        defaults.set(keys::automaticReconnectPreferencePrompted, true);
        set([&](HostPublishedState& s) {
            s.automaticReconnectPreferencePeerName = first.name;
            s.automaticReconnectSuppressed = {first.id, second.id};
        });
        // An hour ahead with an empty action: the tests look at whether the delay is still
        // scheduled, not at what it does.
        reconnect.reconnectDelays().schedule(first.id, 1h, [] {});
        reconnect.reconnectDelays().schedule(second.id, 1h, [] {});
        reconnect.setActiveAttempt(first.id);
    }

    // Asks the trust store itself, not the published device list, so the tests can check the two
    // separately.
    bool trusts(const SimulatedReceiverApp& app) { return trustedPeers.record(app.id).has_value(); }
    // A missing key reads as false. Tests that expect the answer to be forgotten look for the key
    // itself, which tells a removed value from a stored false.
    bool prompted() const {
        return defaults.boolean(keys::automaticReconnectPreferencePrompted).value_or(false);
    }
};

// A device that is still connected in any way keeps its trust: its record,
// a stream, or only its display row.
TEST(TrustRecords, AConnectedDeviceKeepsItsTrust) {
    // Each case sets up one sign of a connection on a fresh harness, so every sign has to block
    // the removal by itself.
    struct Case {
        const char* what;
        std::function<void(TrustHarness&)> connect;
    };
    const Case cases[] = {
        {"admitted",
         [](TrustHarness& h) {
             // The only case that goes through a real admission; the wait ends when the controller
             // holds a record for the receiver.
             h.connector->answering = &h.first;
             h.controller->connectReceiver(h.nearby(h.first), false, DeviceSessionRoles::display);
             ASSERT_TRUE(h.pumpUntil([&] { return h.controller->pending().contains(h.first.id); }))
                 << h.status();
         }},
        {"still streaming", [](TrustHarness& h) { h.streams.streaming.insert(h.first.id); }},
        {"its display still shown",
         [](TrustHarness& h) {
             // Only the published row exists here, with neither a connection record nor a stream
             // behind it.
             ConnectedDisplaySummary row;
             row.id = h.first.id;
             row.name = h.first.name;
             h.set([&](HostPublishedState& s) { s.connectedDisplays = {row}; });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrustHarness h;
        c.connect(h);
        h.controller->removeTrustedDevice(h.first.id);
        // A refusal must leave everything together: the stored trust, the cable binding and both
        // entries of the published list.
        EXPECT_EQ(h.status(), kDisconnectFirst);
        EXPECT_TRUE(h.trusts(h.first));
        EXPECT_TRUE(h.controller->usbBindings().isBound(h.firstCable, h.first.id));
        EXPECT_EQ(h.state().trustedDevices.size(), 2u);
    }
}

// Removes the two receivers one after the other, because the reconnection prompt depends on how
// many remain: it stays answered with one left and is forgotten with none.
TEST(TrustRecords, RemovingOneForgetsItsReconnectionAndCableAndAsksAgainOnlyWhenNoneIsLeft) {
    TrustHarness h;
    h.controller->removeTrustedDevice(h.first.id);
    EXPECT_EQ(h.status(), kRemoved);
    EXPECT_FALSE(h.trusts(h.first));
    EXPECT_TRUE(h.trusts(h.second));
    ASSERT_EQ(h.state().trustedDevices.size(), 1u);
    EXPECT_EQ(h.state().trustedDevices[0].deviceID, h.second.id);
    // Its reconnection state goes; the other device's stays.
    EXPECT_FALSE(h.reconnect.activeAttempt());
    EXPECT_FALSE(h.reconnect.reconnectDelays().contains(h.first.id));
    EXPECT_TRUE(h.reconnect.reconnectDelays().contains(h.second.id));
    EXPECT_EQ(h.state().automaticReconnectSuppressed, std::set<DeviceID>{h.second.id});
    EXPECT_FALSE(h.controller->usbBindings().isBound(h.firstCable, h.first.id));
    EXPECT_TRUE(h.controller->usbBindings().isBound(h.secondCable, h.second.id));
    // One trusted receiver is left: the prompt stays answered.
    EXPECT_TRUE(h.prompted());
    EXPECT_TRUE(h.state().automaticReconnectPreferencePeerName);

    h.controller->removeTrustedDevice(h.second.id);
    EXPECT_EQ(h.status(), kRemoved);
    EXPECT_TRUE(h.state().trustedDevices.empty());
    EXPECT_TRUE(h.controller->usbBindings().bindings().empty());
    // The key must be gone altogether, not merely set to false.
    EXPECT_FALSE(h.defaults.object(keys::automaticReconnectPreferencePrompted));
    EXPECT_FALSE(h.state().automaticReconnectPreferencePeerName);
    // The stored bindings went with them.
    TrustedUSBBindings reloaded(h.defaults);
    reloaded.load();
    EXPECT_TRUE(reloaded.bindings().empty());
}

// Two refusals come first, each in its own scope and harness, then the reset that succeeds.
TEST(TrustRecords, ResettingForgetsEveryDeviceButNotWhileOneIsConnectingOrConnected) {
    {
        SCOPED_TRACE("a pairing in progress");
        TrustHarness h;
        h.connector->answering = nullptr;  // never answers: the attempt stays open
        // A typed address opens a pairing before the host has admitted any receiver, so the reset
        // has to look at open attempts as well as at admitted records.
        h.controller->connectManualAddress("127.0.0.1");
        ASSERT_TRUE(h.controller->hasActivePairing()) << h.status();
        h.controller->resetAllTrustedDevices();
        EXPECT_EQ(h.status(), kResetRefused);
        EXPECT_TRUE(h.trusts(h.first));
        EXPECT_TRUE(h.trusts(h.second));
        EXPECT_TRUE(h.prompted());
    }
    {
        SCOPED_TRACE("a receiver admitted");
        TrustHarness h;
        // Only the first receiver is connected, yet the second must keep its trust too: a reset is
        // refused as a whole and never done in part.
        h.connector->answering = &h.first;
        h.controller->connectReceiver(h.nearby(h.first), false, DeviceSessionRoles::display);
        ASSERT_TRUE(h.pumpUntil([&] { return h.controller->pending().contains(h.first.id); }))
            << h.status();
        h.controller->resetAllTrustedDevices();
        EXPECT_EQ(h.status(), kResetRefused);
        EXPECT_TRUE(h.trusts(h.first));
        EXPECT_TRUE(h.trusts(h.second));
    }
    // Nothing is connected or pairing in this harness, so the reset goes through and must clear
    // for both receivers what a removal clears for one.
    TrustHarness h;
    h.controller->resetAllTrustedDevices();
    EXPECT_EQ(h.status(), kReset);
    EXPECT_FALSE(h.trusts(h.first));
    EXPECT_FALSE(h.trusts(h.second));
    EXPECT_TRUE(h.state().trustedDevices.empty());
    EXPECT_FALSE(h.reconnect.activeAttempt());
    EXPECT_FALSE(h.reconnect.reconnectDelays().contains(h.first.id));
    EXPECT_FALSE(h.reconnect.reconnectDelays().contains(h.second.id));
    EXPECT_TRUE(h.state().automaticReconnectSuppressed.empty());
    EXPECT_TRUE(h.controller->usbBindings().bindings().empty());
    EXPECT_FALSE(h.defaults.object(keys::automaticReconnectPreferencePrompted));
    EXPECT_FALSE(h.state().automaticReconnectPreferencePeerName);
}

// A store that refuses the deletion: the text says why, and the model keeps
// everything it had.
TEST(TrustRecords, AStoreThatCannotDeleteChangesNothing) {
    struct Case {
        const char* what;
        // Removing one device and resetting all use different store operations, so each case makes
        // its own operation fail.
        InMemorySecretStore::Operation failing;
        // A common signature lets one loop run both actions; the reset ignores the device id.
        std::function<void(ConnectionController&, const DeviceID&)> remove;
    };
    const Case cases[] = {
        {"one device", InMemorySecretStore::Operation::remove,
         [](ConnectionController& c, const DeviceID& id) { c.removeTrustedDevice(id); }},
        {"all devices", InMemorySecretStore::Operation::removeAll,
         [](ConnectionController& c, const DeviceID&) { c.resetAllTrustedDevices(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrustHarness h;
        // Set after the harness has stored its trust records, so the setup succeeds and the
        // failure is left for the deletion under test.
        h.secrets.failNext(c.failing, secret_status::interactionNotAllowed);
        c.remove(*h.controller, h.first.id);
        EXPECT_TRUE(h.status().starts_with(kRemovalFailed)) << h.status();
        // A longer text than the bare prefix means that a reason was appended, without fixing its
        // wording.
        EXPECT_GT(h.status().size(), std::string(kRemovalFailed).size()) << h.status();
        EXPECT_TRUE(h.trusts(h.first));
        EXPECT_EQ(h.state().trustedDevices.size(), 2u);
        // The attempt, delay, suppression and binding must outlive the failure. Had they been
        // cleared ahead of the store's answer, a receiver that is still trusted would have lost
        // its reconnection state.
        EXPECT_EQ(h.reconnect.activeAttempt(), h.first.id);
        EXPECT_TRUE(h.reconnect.reconnectDelays().contains(h.first.id));
        EXPECT_TRUE(h.state().automaticReconnectSuppressed.contains(h.first.id));
        EXPECT_TRUE(h.controller->usbBindings().isBound(h.firstCable, h.first.id));
        EXPECT_TRUE(h.prompted());
    }
}

// The confirmed speaker arrangement goes with a device it names, and with a
// reset; another device's removal leaves it.
TEST(TrustRecords, TheConfirmedSpeakerPlanGoesWithTheDevicesItNames) {
    // Runs on the whole model, because the plan lives in the defaults and in the published state
    // rather than in the trust store.
    struct Case {
        const char* what;
        bool removeNamedDevice;
        bool reset;
        bool planKept;
    };
    const Case cases[] = {
        {"the named device removed", true, false, false},
        {"another device removed", false, false, true},
        {"every device reset", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RoadModel road;
        SimulatedReceiverApp left, right, other;
        left.name = "왼쪽";
        right.name = "오른쪽";
        other.name = "다른 기기";
        // All three are trusted, so removing the third is a real removal and not a request for an
        // unknown device.
        for (auto* app : {&left, &right, &other}) road.trust(*app, road.h.clock.wallNow());
        // The plan names left and right only; the third receiver stays outside it.
        const DeviceID ordered[] = {left.id, right.id};
        const auto plan =
            SpeakerIdentificationPlan::make(ordered, SpeakerIdentificationBasis::userSelection);
        // Stored before the model starts, so the plan is already there at startup as if confirmed
        // in an earlier run.
        road.h.defaults->set(SpeakerIdentificationPlan::storageKey, *plan.storedValue());
        road.start();

        // The reset flag is looked at first, so `removeNamedDevice` has no effect in the reset
        // case.
        if (c.reset) {
            road.model->resetAllTrustedDevices();
        } else {
            road.model->removeTrustedDevice(c.removeNamedDevice ? left.id : other.id);
        }
        // Checks the stored copy in every case: gone after removing the left receiver or
        // resetting, still present after removing the third.
        EXPECT_EQ(road.h.defaults->data(SpeakerIdentificationPlan::storageKey).has_value(),
                  c.planKept)
            << road.status();
        // Where the plan goes, the published copy has to go with the stored one, or the views
        // would still show an arrangement naming a forgotten device.
        if (!c.planKept) {
            EXPECT_FALSE(road.state().confirmedSpeakerIdentificationPlan);
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
