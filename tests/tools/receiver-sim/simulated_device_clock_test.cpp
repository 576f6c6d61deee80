/*
 * Drives a simulated tablet clock with probe, calibration and stop controls and checks what it
 * answers and how it converts host time to its own. The bench holds a room whose time the test
 * sets by hand, and a list that collects what the clock sends, so a test calls handle and then
 * looks at the list or asks the clock directly. Expected stamps come from the room's hostTime,
 * while calibrations are written by hand rather than fitted. The session lives in the bench and
 * reaches the clock through a callback, so changing it there ends the session for the clock
 * without a message.
 */
#include "tools/receiver-sim/room/simulated_device_clock.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// A tablet whose clock runs 40 ms ahead of the computer's and 50 ppm fast,
// in a room whose time the test moves.
struct ClockBench {
    // The room and the clock's callbacks capture this bench's address, so a bench must stay where
    // it was built.
    std::uint64_t roomNow = 5'000'000'000;
    std::shared_ptr<SimulatedRoom> room =
        std::make_shared<SimulatedRoom>([this] { return roomNow; });
    DeviceID receiver{Uuid({7, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
    Uuid session = Uuid::random();
    std::vector<ControlMessage> sent;
    // Declared after sent and room, so it is destroyed before the list its callback appends to.
    std::unique_ptr<SimulatedDeviceClock> clock;

    ClockBench() {
        RoomDevice device;
        device.hostClockOffsetMilliseconds = 40;
        device.hostClockDriftPPM = 50;
        SimulatedDeviceClock::Options options;
        options.receiver = receiver;
        options.room = room;
        options.device = room->addDevice(device);
        options.deviceSession = [this] { return std::optional<Uuid>(session); };
        clock = std::make_unique<SimulatedDeviceClock>(
            std::move(options), [this](ControlMessage message) { sent.push_back(message); });
    }

    // At host 5 s this mapping puts the receiver at 5.0405 s, 40.5 ms ahead, gaining 50 us per
    // host second. A fresh calibration id is drawn on each call, so a test must keep the returned
    // object to name the same calibration again.
    DeviceClockCalibration calibration(const Uuid& generation) const {
        DistributedAudioClockMapping mapping;
        mapping.hostReferenceNanoseconds = 5'000'000'000;
        mapping.receiverReferenceNanoseconds = 5'040'500'000;
        mapping.offsetAtReferenceNanoseconds = 0;
        mapping.receiverNanosecondsPerHostNanosecond = 1.00005;
        mapping.uncertaintyMilliseconds = 0.1;
        mapping.confidence = 0.9;
        return {session, receiver, generation, Uuid::random(), mapping};
    }
};

TEST(SimulatedDeviceClock, RepliesOnItsOwnClockOnlyToItsOwnSession) {
    ClockBench bench;
    const Uuid generation = Uuid::random();
    bench.clock->handle(
        DeviceClockControl::probe({bench.session, bench.receiver, generation, 1, bench.roomNow}));
    ASSERT_EQ(bench.sent.size(), 1u);
    const auto* reply = bench.sent[0].getIf<ControlMessage::Kind::deviceClockReply>();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload.sequence, 1u);
    EXPECT_EQ(reply->payload.receiverReceivedNanoseconds,
              static_cast<std::uint64_t>(bench.room->hostTime(0, bench.roomNow)));
    EXPECT_NO_THROW(reply->payload.validate());

    // Differs from the bench's receiver in its first byte alone, so the third probe is wrong in
    // its receiver and right in its session; the second probe is the reverse. Both must leave the
    // count at one.
    const DeviceID other{Uuid({8, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
    bench.clock->handle(
        DeviceClockControl::probe({Uuid::random(), bench.receiver, generation, 2, bench.roomNow}));
    bench.clock->handle(
        DeviceClockControl::probe({bench.session, other, generation, 3, bench.roomNow}));
    EXPECT_EQ(bench.sent.size(), 1u);
}

// A probe its connection took in 300 us before the receiver got to it: the
// arrival is stamped when it came, the reply when it is made.
TEST(SimulatedDeviceClock, StampsAProbeWhereItArrivedAndTheReplyAsItLeaves) {
    ClockBench bench;
    const std::uint64_t arrived = bench.roomNow;
    // The room moves 0.3 ms while the probe waits, so the two stamps must differ. A clock that
    // read the time once for both would fail one of the checks below.
    bench.roomNow += 300'000;
    bench.clock->handle(
        DeviceClockControl::probe({bench.session, bench.receiver, Uuid::random(), 1, arrived}),
        arrived);
    ASSERT_EQ(bench.sent.size(), 1u);
    const auto& reply = bench.sent[0].getIf<ControlMessage::Kind::deviceClockReply>()->payload;
    EXPECT_EQ(reply.receiverReceivedNanoseconds,
              static_cast<std::uint64_t>(bench.room->hostTime(0, arrived)));
    EXPECT_EQ(reply.receiverSentNanoseconds,
              static_cast<std::uint64_t>(bench.room->hostTime(0, bench.roomNow)));
}

// A probe that waited past what the host accepts of a receiver's handling
// (a loaded device) is left unanswered instead of answered with a reply the
// host refuses and ends the connection over.
TEST(SimulatedDeviceClock, LeavesAProbeThatWaitedTooLongUnanswered) {
    ClockBench bench;
    const std::uint64_t arrived = bench.roomNow;
    // One millisecond past the limit, measured from the arrival handed in beside the probe and not
    // from the moment handle runs.
    bench.roomNow += DeviceClockMessageLimits::maximumReceiverProcessingNanoseconds + 1'000'000;
    bench.clock->handle(
        DeviceClockControl::probe({bench.session, bench.receiver, Uuid::random(), 1, arrived}),
        arrived);
    EXPECT_TRUE(bench.sent.empty());
}

TEST(SimulatedDeviceClock, ConvertsWithTheCalibrationItAcknowledgedAndRefusesOthers) {
    ClockBench bench;
    const Uuid generation = Uuid::random();
    // Before a calibration has been taken there is nothing to convert with, and the answer is
    // empty rather than a guess.
    EXPECT_FALSE(bench.clock->receiverTime(6'000'000'000, generation, Uuid::random()));
    const DeviceClockCalibration calibration = bench.calibration(generation);
    bench.clock->handle(DeviceClockControl::calibration(calibration));
    ASSERT_EQ(bench.sent.size(), 1u);
    const auto* ack = bench.sent[0].getIf<ControlMessage::Kind::deviceClockAcknowledgement>();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->payload.calibrationID, calibration.calibrationID);

    // Its own calibration, not the room's truth (which it is 0.25 ms off).
    const auto converted =
        bench.clock->receiverTime(6'000'000'000, generation, calibration.calibrationID);
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, calibration.mapping.receiverTime(6'000'000'000));
    EXPECT_NE(static_cast<std::int64_t>(*converted), bench.room->hostTime(0, 6'000'000'000));
    EXPECT_FALSE(
        bench.clock->receiverTime(6'000'000'000, Uuid::random(), calibration.calibrationID));
    EXPECT_FALSE(bench.clock->receiverTime(6'000'000'000, generation, Uuid::random()));

    // Another generation's stop leaves it; its own forgets it.
    bench.clock->handle(DeviceClockControl::stop(bench.session, bench.receiver, Uuid::random()));
    EXPECT_TRUE(bench.clock->acknowledged());
    bench.clock->handle(DeviceClockControl::stop(bench.session, bench.receiver, generation));
    EXPECT_FALSE(bench.clock->acknowledged());
    EXPECT_FALSE(bench.clock->receiverTime(6'000'000'000, generation, calibration.calibrationID));
}

TEST(SimulatedDeviceClock, IgnoresCalibrationsOfAnotherSessionOrOutOfRange) {
    ClockBench bench;
    DeviceClockCalibration foreign = bench.calibration(Uuid::random());
    foreign.sessionID = Uuid::random();
    bench.clock->handle(DeviceClockControl::calibration(foreign));
    DeviceClockCalibration wild = bench.calibration(Uuid::random());
    // A rate of 1.01 is 10,000 ppm fast, against the 50 ppm of the bench's device. Session and
    // receiver are right here, so the rate alone has to be the reason it is ignored.
    wild.mapping.receiverNanosecondsPerHostNanosecond = 1.01;
    bench.clock->handle(DeviceClockControl::calibration(wild));
    EXPECT_TRUE(bench.sent.empty());
    EXPECT_FALSE(bench.clock->acknowledged());
    // A calibration of an ended session binds nothing.
    const DeviceClockCalibration kept = bench.calibration(Uuid::random());
    bench.clock->handle(DeviceClockControl::calibration(kept));
    EXPECT_TRUE(bench.clock->acknowledged());
    // No stop is sent. The clock has to compare the kept calibration with the session its callback
    // returns now, or it would go on converting for a session that is over.
    bench.session = Uuid::random();
    EXPECT_FALSE(bench.clock->acknowledged());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
