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

}  // namespace
}  // namespace quorvel::testing
