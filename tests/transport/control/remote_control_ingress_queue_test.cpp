/*
 * Exercises a queue that holds incoming control messages separately for each receiver until a
 * drain takes them out. An offer answers with a decision: start a drain, queued, merged into
 * earlier motion, motion dropped, or overflow. The caller that is told to start a drain must keep
 * draining until the queue comes back empty, because that ends the drain and lets a later offer
 * ask for another. The tests follow this cycle through merging, a full queue, removal and a second
 * thread, checking decisions, the snapshot counters and the drained samples.
 */
#include "transport/control/remote_control_ingress_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Decision = RemoteControlIngressOfferDecision;
using Event = RemoteInputEvent;
using Kind = ControlMessageKind;

// The two receivers differ in their first digit only, as do the two grants below, so a comparison
// that skipped any leading part would confuse them.
const DeviceID kReceiver{*Uuid::parse("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9")};
const DeviceID kOtherReceiver{*Uuid::parse("1a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9")};
const Uuid kGrant = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kOtherGrant = *Uuid::parse("21111111-2222-4333-8444-555555555555");

// The envelope's last field is ten times the sequence, so a merged sample must take that field
// from the newer message as well to compare equal. The display here belongs to the envelope and is
// separate from a display named inside the event.
RemoteControlIngressSample input(Event event, std::uint64_t sequence, std::uint64_t receivedAt = 0,
                                 Uuid grant = kGrant, DeviceID display = kReceiver) {
    return {ControlMessage::make<Kind::input>(
                RemoteInputEnvelope{grant, sequence, display, std::move(event), sequence * 10}),
            receivedAt};
}
RemoteControlIngressSample relative(double dx, double dy, std::uint64_t sequence,
                                    std::uint64_t receivedAt = 0, Uuid grant = kGrant) {
    return input(Event{Event::RelativePointerMove{dx, dy}}, sequence, receivedAt, grant);
}
// The display goes into the event alone; the envelope keeps kReceiver. Two moves on different
// displays therefore differ inside the event, not in the envelope.
RemoteControlIngressSample pointer(DeviceID display, std::uint64_t sequence) {
    return input(Event{Event::PointerMove{display, 0.5, 0.5}}, sequence);
}
RemoteControlIngressSample scroll(RemoteScrollPhase phase, std::uint64_t sequence) {
    return input(Event{Event::Scroll{10, -4, true, phase}}, sequence);
}
RemoteControlIngressSample key(std::uint16_t code, std::uint64_t sequence) {
    return input(Event{Event::Key{code, true, {}}}, sequence);
}
// The sequence doubles as the arrival time, so comparing two pings checks both.
RemoteControlIngressSample ping(std::uint64_t sequence) {
    return {ControlMessage::make<Kind::ping>(sequence, std::uint64_t{0}), sequence};
}
// The payload is the same in each sample, which leaves the arrival time as the one thing that
// tells them apart.
RemoteControlIngressSample statistics(std::uint64_t receivedAt) {
    return {ControlMessage::make<Kind::statistics>(ReceiverStatistics{}), receivedAt};
}

// Drains until the queue answers nullopt. That last, empty call is needed: stopping one short
// would leave the drain marked as scheduled, and later offers would only queue.
std::vector<RemoteControlIngressSample> drainAll(RemoteControlIngressQueue& queue,
                                                 const DeviceID& receiver) {
    std::vector<RemoteControlIngressSample> drained;
    while (auto sample = queue.drain(receiver)) drained.push_back(std::move(*sample));
    return drained;
}

TEST(RemoteControlIngressQueue, FirstOfferSchedulesTheDrainAndLaterOnesQueue) {
    RemoteControlIngressQueue queue(256);
    EXPECT_EQ(queue.offer(key(4, 1), kReceiver), Decision::scheduleDrain);
    EXPECT_EQ(queue.offer(ping(2), kReceiver), Decision::queued);
    // The snapshot's fields are, in order, the queued count, whether a drain is scheduled, then
    // the merged, dropped-motion and overflow counts.
    EXPECT_EQ(queue.snapshot(kReceiver), (RemoteControlIngressSnapshot{2, true, 0, 0, 0}));

    // An empty drain ends the scheduled drain; the next offer asks again.
    EXPECT_EQ(drainAll(queue, kReceiver), (std::vector{key(4, 1), ping(2)}));
    EXPECT_FALSE(queue.snapshot(kReceiver).isDrainScheduled);
    EXPECT_EQ(queue.offer(ping(3), kReceiver), Decision::scheduleDrain);

    // An unknown receiver drains nothing and gains no entry.
    EXPECT_EQ(queue.drain(kOtherReceiver), std::nullopt);
    EXPECT_EQ(queue.snapshot(kOtherReceiver), RemoteControlIngressSnapshot{});
}

TEST(RemoteControlIngressQueue, CapacityIsClamped) {
    EXPECT_EQ(RemoteControlIngressQueue(0).capacityPerReceiver(), 1u);
    // A negative capacity must end at 1, not 4096, so it has to be clamped while still signed;
    // converted to unsigned first, -5 would become a huge number.
    EXPECT_EQ(RemoteControlIngressQueue(-5).capacityPerReceiver(), 1u);
    EXPECT_EQ(RemoteControlIngressQueue(10000).capacityPerReceiver(), 4096u);

    RemoteControlIngressQueue queue(0);
    EXPECT_EQ(queue.offer(key(4, 1), kReceiver), Decision::scheduleDrain);
    // With room for one message, the key already queued cannot be given up. A second key is
    // reported as overflow, while motion is merely dropped.
    EXPECT_EQ(queue.offer(key(5, 2), kReceiver), Decision::overflow);
    EXPECT_EQ(queue.offer(relative(1, 1, 3), kReceiver), Decision::droppedContinuous);
}

TEST(RemoteControlIngressQueue, MergesRelativeMotionWithClampedSums) {
    RemoteControlIngressQueue queue(256);
    EXPECT_EQ(queue.offer(relative(1500, 0, 1, 100), kReceiver), Decision::scheduleDrain);
    // The horizontal sum 1500 + 1000 = 2500 is cut to 2000, and the vertical sum 0 + 3 stays 3.
    // The merged sample carries the newer sequence 2 and arrival time 200.
    EXPECT_EQ(queue.offer(relative(1000, 3, 2, 200), kReceiver), Decision::coalescedPointer);
    // Merging replaces the waiting sample, so the queue still holds one and the drain stays
    // scheduled.
    EXPECT_EQ(queue.snapshot(kReceiver), (RemoteControlIngressSnapshot{1, true, 1, 0, 0}));
    EXPECT_EQ(drainAll(queue, kReceiver), (std::vector{relative(2000, 3, 2, 200)}));

    // Scroll deltas clamp at ±10000 and keep precise and phase.
    const auto big = [](double dy, std::uint64_t sequence) {
        return input(Event{Event::Scroll{0, dy, true, RemoteScrollPhase::momentumChanged}},
                     sequence, sequence);
    };
    queue.offer(big(-9000, 3), kReceiver);
    // -9000 - 2000 = -11000, which is cut to -10000.
    queue.offer(big(-2000, 4), kReceiver);
    EXPECT_EQ(
        drainAll(queue, kReceiver),
        (std::vector{input(
            Event{Event::Scroll{0, -10000, true, RemoteScrollPhase::momentumChanged}}, 4, 4)}));
}

TEST(RemoteControlIngressQueue, MergesOnlyLikeMotionUnderOneGrantAndDisplay) {
    // Only the phase and the finger number vary, so those two fields decide whether a pair of
    // touches merges.
    const auto touch = [](InputPhase phase, std::uint32_t id, std::uint64_t sequence) {
        return input(Event{Event::Touch{kReceiver, id, phase, 0.1, 0.2}}, sequence);
    };
    struct Row {
        const char* what;
        RemoteControlIngressSample first;
        RemoteControlIngressSample second;
        bool merges;
    };
    // Besides the kind of event, the grant, the envelope display, the event's own display, the
    // finger and the phase must agree. Matching phases are not enough: two scrolls that both begin
    // stay separate, since merging is for movement under way. Keys and pings stay separate even
    // when alike.
    const Row rows[] = {
        {"two scrolls changing", scroll(RemoteScrollPhase::changed, 1),
         scroll(RemoteScrollPhase::changed, 2), true},
        {"scroll changing then ended", scroll(RemoteScrollPhase::changed, 1),
         scroll(RemoteScrollPhase::ended, 2), false},
        {"two scrolls beginning", scroll(RemoteScrollPhase::began, 1),
         scroll(RemoteScrollPhase::began, 2), false},
        {"two pointer moves", pointer(kReceiver, 1), pointer(kReceiver, 2), true},
        {"pointer then relative", pointer(kReceiver, 1), relative(1, 1, 2), false},
        {"pointer moves on two displays", pointer(kReceiver, 1), pointer(kOtherReceiver, 2), false},
        {"relative under two grants", relative(1, 1, 1), relative(1, 1, 2, 0, kOtherGrant), false},
        {"relative on two envelope displays", relative(1, 1, 1),
         input(Event{Event::RelativePointerMove{1, 1}}, 2, 0, kGrant, kOtherReceiver), false},
        {"one finger moving", touch(InputPhase::changed, 1, 1), touch(InputPhase::changed, 1, 2),
         true},
        {"two fingers moving", touch(InputPhase::changed, 1, 1), touch(InputPhase::changed, 2, 2),
         false},
        {"a finger landing then moving", touch(InputPhase::began, 1, 1),
         touch(InputPhase::changed, 1, 2), false},
        {"two keys", key(4, 1), key(4, 2), false},
        {"two pings", ping(1), ping(2), false},
    };
    for (const Row& row : rows) {
        // A fresh queue for each row leaves the first sample as the sole candidate for merging and
        // keeps counts from carrying over.
        RemoteControlIngressQueue queue(256);
        queue.offer(row.first, kReceiver);
        // The merge decision is called coalescedPointer for scrolls and touches too.
        EXPECT_EQ(queue.offer(row.second, kReceiver),
                  row.merges ? Decision::coalescedPointer : Decision::queued)
            << row.what;
        EXPECT_EQ(queue.snapshot(kReceiver).queuedCount, row.merges ? 1u : 2u) << row.what;
        // Absolute positions and touches: the newer sample wins unchanged.
        const auto& event = row.second.message.getIf<Kind::input>();
        // Scrolls are left out because their deltas add up: two of (10, -4) drain as (20, -8),
        // which equals neither sample. The null check also keeps the ping row from reading an
        // input payload.
        if (row.merges && event &&
            !std::holds_alternative<Event::Scroll>(event->payload.event.value)) {
            EXPECT_EQ(drainAll(queue, kReceiver), std::vector{row.second}) << row.what;
        }
    }
}

TEST(RemoteControlIngressQueue, AFullQueueShedsMotionBeforeMessagesThatMustNotBeLost) {
    RemoteControlIngressQueue keys(1);
    keys.offer(key(4, 1), kReceiver);
    // The queue holds nothing but a key, so there is no motion to shed. The arriving motion is
    // dropped and the arriving key overflows, each adding one to its own counter.
    EXPECT_EQ(keys.offer(relative(5, 5, 2), kReceiver), Decision::droppedContinuous);
    EXPECT_EQ(keys.offer(key(5, 3), kReceiver), Decision::overflow);
    EXPECT_EQ(keys.snapshot(kReceiver), (RemoteControlIngressSnapshot{1, true, 0, 1, 1}));
    EXPECT_EQ(drainAll(keys, kReceiver), std::vector{key(4, 1)});

    RemoteControlIngressQueue mixed(2);
    mixed.offer(pointer(kReceiver, 1), kReceiver);
    mixed.offer(key(4, 2), kReceiver);
    // The queue is full with a pointer move and a key. The new key pushes out the waiting move, so
    // the answer is queued rather than overflow, and the loss appears in the dropped-motion count.
    EXPECT_EQ(mixed.offer(key(5, 3), kReceiver), Decision::queued);
    EXPECT_EQ(mixed.snapshot(kReceiver).droppedContinuousCount, 1u);
    EXPECT_EQ(drainAll(mixed, kReceiver), (std::vector{key(4, 2), key(5, 3)}));
    // With the drain finished, the shed motion made room for a new drain.
    EXPECT_EQ(mixed.offer(pointer(kReceiver, 4), kReceiver), Decision::scheduleDrain);
}

TEST(RemoteControlIngressQueue, ThreeHundredUnmergeableMessagesOverflowOnlyTheirSender) {
    RemoteControlIngressQueue queue(256);
    // One message waits for another receiver throughout; the last check shows that the flood
    // neither removed it nor touched its counters.
    queue.offer(ping(1), kOtherReceiver);
    std::vector<Decision> decisions;
    for (std::uint64_t i = 1; i <= 300; ++i) decisions.push_back(queue.offer(ping(i), kReceiver));

    EXPECT_EQ(decisions.front(), Decision::scheduleDrain);
    // Of 300 offers, the first schedules the drain, the next 255 fill the queue to 256, and the
    // remaining 44 overflow. Index 256 is the 257th offer, the first one refused.
    EXPECT_EQ(std::count(decisions.begin(), decisions.end(), Decision::queued), 255);
    EXPECT_EQ(std::count(decisions.begin(), decisions.end(), Decision::overflow), 44);
    EXPECT_EQ(decisions[256], Decision::overflow);
    EXPECT_EQ(queue.snapshot(kReceiver), (RemoteControlIngressSnapshot{256, true, 0, 0, 44}));

    // The first 256 are kept in arrival order; the state stays usable.
    const auto drained = drainAll(queue, kReceiver);
    ASSERT_EQ(drained.size(), 256u);
    for (std::size_t i = 0; i < drained.size(); ++i) EXPECT_EQ(drained[i], ping(i + 1));
    // Overflow is not a lasting state: once drained, the receiver can queue again and asks for a
    // new drain.
    EXPECT_EQ(queue.offer(ping(301), kReceiver), Decision::scheduleDrain);

    EXPECT_EQ(queue.snapshot(kOtherReceiver), (RemoteControlIngressSnapshot{1, true, 0, 0, 0}));
}

TEST(RemoteControlIngressQueue, RemovingQueuedInputKeepsTheRestInOrder) {
    RemoteControlIngressQueue queue(256);
    queue.offer(key(4, 1), kReceiver);
    queue.offer(ping(2), kReceiver);
    queue.offer(relative(1, 1, 3), kReceiver);
    queue.removeQueuedInput(kReceiver);
    queue.removeQueuedInput(kOtherReceiver);
    // The key and the motion are gone and the ping stays. The drain remains scheduled because the
    // ping still waits for it, and removed input counts neither as dropped nor as overflow. The
    // call for the unknown receiver creates no entry.
    EXPECT_EQ(queue.snapshot(kReceiver), (RemoteControlIngressSnapshot{1, true, 0, 0, 0}));
    EXPECT_EQ(queue.snapshot(kOtherReceiver), RemoteControlIngressSnapshot{});
    EXPECT_EQ(drainAll(queue, kReceiver), std::vector{ping(2)});
}

// A message that arrives after the receiver's state was dropped (in the close
// window of a cleanup) leaves a drain flag that no drain will clear. Removing
// the receiver again, as admission of its next session does, must give that
// session a fresh state: its first offer schedules a drain, and a long stream
// drained as it comes never overflows.
TEST(RemoteControlIngressQueue, RemovalGivesTheNextSessionAFreshState) {
    RemoteControlIngressQueue queue(256);
    queue.offer(statistics(1), kReceiver);
    queue.removeReceiver(kReceiver);
    EXPECT_EQ(queue.offer(statistics(2), kReceiver), Decision::scheduleDrain);
    // No drain runs for the closing session: everything after only queues.
    EXPECT_EQ(queue.offer(statistics(3), kReceiver), Decision::queued);

    queue.removeReceiver(kReceiver);
    EXPECT_EQ(queue.snapshot(kReceiver), RemoteControlIngressSnapshot{});
    std::size_t drained = 0;
    // 300 rounds exceed the capacity of 256, so samples left behind from round to round would end
    // in overflow. Each round must ask for its own drain; a flag surviving from the closed session
    // would answer queued in the first round.
    for (std::uint64_t i = 0; i < 300; ++i) {
        const Decision decision = queue.offer(statistics(100 + i), kReceiver);
        ASSERT_EQ(decision, Decision::scheduleDrain) << i;
        drained += drainAll(queue, kReceiver).size();
    }
    EXPECT_EQ(drained, 300u);
    EXPECT_EQ(queue.snapshot(kReceiver).overflowCount, 0u);

    queue.offer(ping(1), kOtherReceiver);
    // Clears the state of receivers not named one by one, including the scheduled drain, so the
    // next offer asks again.
    queue.removeAll();
    EXPECT_EQ(queue.snapshot(kOtherReceiver), RemoteControlIngressSnapshot{});
    EXPECT_EQ(queue.offer(ping(2), kOtherReceiver), Decision::scheduleDrain);
}

// Offers from a connection thread while the main thread drains: every message
// is handed over once, in order, and a drain is asked for only when none runs.
TEST(RemoteControlIngressQueue, OffersFromAnotherThreadReachTheDrainInOrder) {
    // The capacity exceeds the 3000 messages, so nothing overflows even if the draining thread
    // falls far behind, and pings never merge. A missing message would therefore be a real loss.
    RemoteControlIngressQueue queue(4096);
    constexpr std::uint64_t kCount = 3000;
    std::atomic<int> drainsAsked{0};
    std::atomic<bool> done{false};
    std::thread connection([&] {
        for (std::uint64_t i = 1; i <= kCount; ++i) {
            if (queue.offer(ping(i), kReceiver) == Decision::scheduleDrain) ++drainsAsked;
        }
        // Set after the last offer and its count, so a reader that sees it true also sees the
        // final number of drains asked for.
        done = true;
    });
    std::vector<std::uint64_t> seen;
    int drainsFinished = 0;
    while (true) {
        // Read before the drain count, and the order matters. Read afterwards, the other thread
        // could ask for a drain and finish between the two reads, and the loop would leave with
        // messages still queued.
        const bool finished = done.load();
        // One pass answers one request. A new request can arrive after the empty drain but before
        // the finished count goes up; the counts then still differ and the next turn picks it up.
        if (drainsAsked.load() > drainsFinished) {
            while (auto sample = queue.drain(kReceiver)) {
                seen.push_back(sample->message.getIf<Kind::ping>()->sequence);
            }
            ++drainsFinished;
        } else if (finished) {
            break;
        }
        std::this_thread::yield();
    }
    connection.join();
    EXPECT_EQ(drainsAsked.load(), drainsFinished);
    // Must stop the test on a wrong size, since the loop below indexes up to kCount. Size and
    // values together rule out lost, repeated and reordered messages.
    ASSERT_EQ(seen.size(), kCount);
    for (std::uint64_t i = 0; i < kCount; ++i) EXPECT_EQ(seen[i], i + 1);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
