#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "tests/app/model/dispatch_harness.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;

constexpr const char* kFloodText = "보안 제어 이벤트가 안전 처리 한도를 넘어 연결을 종료했습니다.";

// The road with a dispatcher that only notes what reaches it.
struct IngressHarness : DispatchHarness {
    struct Dispatched {
        DeviceID sender;
        ControlMessage message;
        std::uint64_t at;
    };
    std::vector<Dispatched> dispatched;

    IngressHarness() {
        onControlMessage = [this](const ControlMessage& message, const DeviceID& sender,
                                  std::uint64_t at) {
            dispatched.push_back({sender, message, at});
        };
    }
    // Hands a message to the receiver's session callback, as its connection
    // would on the session's queue.
    void deliver(const SimulatedReceiverApp& app, ControlMessage message, std::uint64_t at = 0) {
        deliverVia(record(app)->pairing, app, std::move(message), at);
    }
    static void deliverVia(const std::shared_ptr<HostPairingSession>& session,
                           const SimulatedReceiverApp& app, ControlMessage message,
                           std::uint64_t at = 0) {
        session->onSecureMessageWithReceiveTime(app.id, std::move(message), at);
    }
    std::size_t dispatchedFrom(const SimulatedReceiverApp& app) const {
        std::size_t n = 0;
        for (const auto& d : dispatched) n += d.sender == app.id ? 1 : 0;
        return n;
    }
};

ControlMessage numbered(std::uint64_t n) {
    // Never merged and never shed: a release of all inputs naming a grant
    // whose last bytes count up.
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    return ControlMessage::make<Kind::releaseAllInputs>(Uuid(bytes));
}

std::uint64_t numberOf(const ControlMessage& message) {
    const auto& bytes = message.getIf<Kind::releaseAllInputs>()->grantID.bytes();
    return static_cast<std::uint64_t>(bytes[15]) | (static_cast<std::uint64_t>(bytes[14]) << 8);
}

TEST(ControlIngress, OneDrainDispatchesInArrivalOrderAndYieldsAfterSixteen) {
    IngressHarness h;
    auto receiver = DispatchHarness::app("거실 iPad");
    h.admit(receiver, DeviceSessionRoles::display);
    h.mainActor->runUntilIdle();
    const auto before = h.mainActor->pendingTaskCount();

    // Three in quick succession: one drain task, all three in order, with
    // their arrival times.
    for (std::uint64_t n = 1; n <= 3; ++n) h.deliver(receiver, numbered(n), 1000 + n);
    EXPECT_EQ(h.mainActor->pendingTaskCount(), before + 1);
    h.mainActor->runUntilIdle();
    ASSERT_EQ(h.dispatched.size(), 3u);
    for (std::uint64_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(numberOf(h.dispatched[n - 1].message), n);
        EXPECT_EQ(h.dispatched[n - 1].at, 1000 + n);
        EXPECT_EQ(h.dispatched[n - 1].sender, receiver.id);
    }

    // Seventeen: sixteen, then other work, then the last.
    h.dispatched.clear();
    for (std::uint64_t n = 1; n <= 17; ++n) h.deliver(receiver, numbered(n));
    std::size_t seenByOtherWork = 0;
    h.mainActor->post([&] { seenByOtherWork = h.dispatched.size(); });
    h.mainActor->runUntilIdle();
    EXPECT_EQ(seenByOtherWork, 16u);
    ASSERT_EQ(h.dispatched.size(), 17u);
    EXPECT_EQ(numberOf(h.dispatched.back().message), 17u);

    // The queue was found empty: the next message starts a new drain.
    h.deliver(receiver, numbered(18));
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.dispatched.size(), 18u);
    EXPECT_FALSE(h.controller->ingress().snapshot(receiver.id).isDrainScheduled);
}

TEST(ControlIngress, PointerMotionMergedWhileQueuedIsDispatchedOnce) {
    IngressHarness h;
    auto receiver = DispatchHarness::app("거실 iPad");
    h.admit(receiver, DeviceSessionRoles::display);
    const Uuid grant = Uuid::random();
    auto move = [&](std::uint64_t sequence, double dx) {
        return ControlMessage::make<Kind::input>(RemoteInputEnvelope{
            grant, sequence, receiver.id,
            RemoteInputEvent{RemoteInputEvent::RelativePointerMove{dx, 0}}, std::nullopt});
    };
    h.deliver(receiver, move(1, 2));
    h.deliver(receiver, move(2, 3));
    EXPECT_EQ(h.controller->ingress().snapshot(receiver.id).coalescedPointerCount, 1u);
    h.mainActor->runUntilIdle();
    ASSERT_EQ(h.dispatched.size(), 1u);
    const auto* merged = h.dispatched[0].message.getIf<Kind::input>();
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->payload.sequence, 2u);
}

TEST(ControlIngress, AFloodClosesOnlyTheFloodingReceiver) {
    IngressHarness h;
    h.set([](HostPublishedState& s) { s.multiReceiverBetaEnabled = true; });
    auto flooding = DispatchHarness::app("거실 iPad");
    auto calm = DispatchHarness::app("서재 iPad");
    h.admit(flooding, DeviceSessionRoles::display);
    h.admit(calm, DeviceSessionRoles::display);
    h.mainActor->runUntilIdle();
    for (std::uint64_t n = 0; n < 300; ++n) h.deliver(flooding, numbered(n));
    EXPECT_EQ(h.controller->ingress().snapshot(flooding.id).overflowCount, 300u - 256u);
    h.deliver(calm, numbered(1));
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.record(flooding), nullptr);
    EXPECT_EQ(h.status(), kFloodText);
    // Only the first batch ran before the close; nothing after it.
    EXPECT_EQ(h.dispatchedFrom(flooding), 16u);
    ASSERT_NE(h.record(calm), nullptr);
    EXPECT_EQ(h.dispatchedFrom(calm), 1u);
    EXPECT_TRUE(h.pumpUntil([&] {
        const auto reasons = flooding.disconnectReasons();
        return !reasons.empty() && reasons.back() == kFloodText;
    }));
    EXPECT_TRUE(calm.disconnectReasons().empty());
}

TEST(ControlIngress, WorkOfANoLongerCurrentSessionDoesNothingAndLeavesNoState) {
    // An overflow while the host is stopped closes nothing.
    {
        IngressHarness h;
        auto receiver = DispatchHarness::app("거실 iPad");
        h.admit(receiver, DeviceSessionRoles::display);
        h.mainActor->runUntilIdle();
        for (std::uint64_t n = 0; n < 257; ++n) h.deliver(receiver, numbered(n));
        h.set([](HostPublishedState& s) {
            s.isRunning = false;
            s.statusMessage = "stopped";
        });
        h.mainActor->runUntilIdle();
        EXPECT_TRUE(h.dispatched.empty());
        EXPECT_NE(h.record(receiver), nullptr);
        EXPECT_EQ(h.status(), "stopped");
        EXPECT_EQ(h.controller->ingress().snapshot(receiver.id), RemoteControlIngressSnapshot{});
    }
    // A message of a session that was cleaned up is not dispatched, and the
    // queue state it made goes with its drain: the next session's first
    // message starts a drain of its own.
    {
        IngressHarness h;
        auto receiver = DispatchHarness::app("거실 iPad");
        h.admit(receiver, DeviceSessionRoles::display);
        h.mainActor->runUntilIdle();
        const auto old = h.record(receiver)->pairing;
        h.controller->cleanupReceiver(receiver.id, "정리", true);
        IngressHarness::deliverVia(old, receiver, numbered(1));
        h.mainActor->runUntilIdle();
        EXPECT_TRUE(h.dispatched.empty());
        EXPECT_EQ(h.controller->ingress().snapshot(receiver.id), RemoteControlIngressSnapshot{});

        h.admit(receiver, DeviceSessionRoles::display);
        ASSERT_NE(h.record(receiver)->pairing, old);
        h.deliver(receiver, numbered(2));
        h.mainActor->runUntilIdle();
        ASSERT_EQ(h.dispatched.size(), 1u);
        EXPECT_EQ(numberOf(h.dispatched[0].message), 2u);
    }
}

TEST(ControlIngress, AdmissionClearsWhatAnEarlierSessionLeftQueued) {
    IngressHarness h;
    auto receiver = DispatchHarness::app("거실 iPad");
    // Samples that no drain of a current session will ever take.
    h.controller->ingress().offer({numbered(1), 0}, receiver.id);
    ASSERT_TRUE(h.controller->ingress().snapshot(receiver.id).isDrainScheduled);
    h.admit(receiver, DeviceSessionRoles::display);
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.controller->ingress().snapshot(receiver.id), RemoteControlIngressSnapshot{});
    h.deliver(receiver, numbered(2));
    h.mainActor->runUntilIdle();
    ASSERT_EQ(h.dispatched.size(), 1u);
    EXPECT_EQ(numberOf(h.dispatched[0].message), 2u);
}

TEST(ControlIngress, HeartbeatsNeverReachTheDispatcher) {
    IngressHarness h;
    auto receiver = DispatchHarness::app("거실 iPad");
    h.admit(receiver, DeviceSessionRoles::display);
    int roundTrips = 0;
    receiver.sessions.back()->onRoundTripMeasurement = [&](double) { ++roundTrips; };
    for (int interval = 0; interval < 10; ++interval) {
        // Counted before the interval: its pong may already be handled
        // while the interval's time runs.
        const int before = roundTrips;
        h.mainActor->advance(2s);
        ASSERT_TRUE(h.pumpUntil([&] { return roundTrips > before; })) << interval;
    }
    EXPECT_TRUE(h.dispatched.empty());
    EXPECT_NE(h.record(receiver), nullptr);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
