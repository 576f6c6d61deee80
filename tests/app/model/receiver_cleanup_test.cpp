#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/app/model/connection_controller_harness.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

struct CleanupHarness : ConnectionHarness {
    SimulatedReceiverApp receiver;

    CleanupHarness() {
        receiver.name = "거실 iPad";
        trust(receiver, clock.wallNow());
        connector->answering = &receiver;
        controller->connectReceiver(nearby(receiver), false, DeviceSessionRoles::display);
        EXPECT_TRUE(pumpUntil([&] { return receiver.sawBeginDeviceSession(); })) << status();
        reconnect.activeConnectionTimers().schedule(receiver.id, 1h, [] {});
    }
};

TEST(ReceiverCleanup, ASecondCleanupFindsNothingAndSaysNothing) {
    CleanupHarness h;
    h.controller->cleanupReceiver(h.receiver.id, "첫 번째 이유", true);
    EXPECT_TRUE(h.controller->pending().empty());
    EXPECT_FALSE(h.reconnect.activeConnectionTimers().contains(h.receiver.id));
    EXPECT_EQ(h.status(), "첫 번째 이유");
    h.controller->cleanupReceiver(h.receiver.id, "두 번째 이유", true);
    EXPECT_EQ(h.status(), "첫 번째 이유");
    ASSERT_TRUE(h.pumpUntil([&] { return !h.receiver.disconnectReasons().empty(); }));
    h.mainActor->advance(std::chrono::seconds(1));
    ASSERT_TRUE(h.pumpUntil([&] { return !h.receiver.terminations.empty(); }));
    EXPECT_EQ(h.receiver.disconnectReasons(), std::vector<std::string>{"첫 번째 이유"});
    // Cleanup neither pauses nor schedules the receiver's reconnection.
    EXPECT_FALSE(h.state().automaticReconnectSuppressed.contains(h.receiver.id));
    EXPECT_FALSE(h.reconnect.reconnectDelays().contains(h.receiver.id));
}

TEST(ReceiverCleanup, ACleanupWhileStoppedChangesNothing) {
    CleanupHarness h;
    h.set([](HostPublishedState& s) {
        s.isRunning = false;
        s.statusMessage = "정지";
    });
    h.controller->cleanupReceiver(h.receiver.id, "이유", true);
    EXPECT_EQ(h.controller->pending().count(h.receiver.id), 1u);
    EXPECT_TRUE(h.reconnect.activeConnectionTimers().contains(h.receiver.id));
    EXPECT_EQ(h.status(), "정지");
}

// An automatic attempt over the cable whose receiver no longer trusts the
// host ends before pairing: the USB route cools down for 5 s and the
// reconnect is scheduled again.
TEST(ConnectionClosed, AFailedAutomaticCablePairingCoolsTheUSBRouteDown) {
    ConnectionHarness h;
    SimulatedReceiverApp receiver;
    receiver.name = "케이블 iPad";
    h.planOverCable(receiver, USBMuxDevice{9, "SERIAL-9", "USB"});
    receiver.trustedHostKey.reset();  // the app forgot the host
    ASSERT_EQ(h.usb->requests.size(), 1u);
    h.usb->answer(h.connector->tunnelTo(receiver));
    ASSERT_TRUE(h.pumpUntil([&] {
        return !h.controller->hasActivePairing() && !h.reconnect.activeAttempt() &&
               h.connector->tunnels == 1;
    })) << h.status();
    EXPECT_TRUE(h.controller->pending().empty());
    EXPECT_FALSE(h.state().isShowingCodeEntry);
    EXPECT_TRUE(h.controller->isAutomaticUSBRouteCoolingDown(receiver.id));
    EXPECT_TRUE(h.reconnect.reconnectDelays().contains(receiver.id));
    h.mainActor->advance(5s);
    EXPECT_FALSE(h.controller->isAutomaticUSBRouteCoolingDown(receiver.id));
}

}  // namespace
}  // namespace quorvel::testing
