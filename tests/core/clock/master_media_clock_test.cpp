/*
 * Checks how a lead time in milliseconds becomes a nanosecond instant on the media clock, and how
 * audio is scheduled or dropped once a host instant is mapped to a receiver's clock. Clocks are
 * fixed functions or plain numbers, so the edges can be hit to the nanosecond. Refusals are
 * compared by error case, and an input with two faults shows which check comes first.
 */
#include "core/clock/master_media_clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "core/clock/distributed_audio_presentation_deadline.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr std::uint64_t kNow = 8'000'000'000'000;

TEST(MasterMediaClock, LeadBecomesACeiledFutureInstant) {
    int reads = 0;
    const MasterMediaClock clock{[&reads] {
        ++reads;
        return kNow;
    }};
    EXPECT_EQ(clock.presentationTime(0.0), kNow);
    EXPECT_EQ(clock.presentationTime(-0.0), kNow);
    EXPECT_EQ(clock.presentationTime(0.0000001), kNow + 1);
    EXPECT_EQ(clock.presentationTime(1'500.0), kNow + 1'500'000'000);
    EXPECT_EQ(clock.presentationTime(60'000.0), kNow + 60'000'000'000);
    EXPECT_EQ(reads, 5);
    // The first value is a single nanosecond above the 60,000 ms limit.
    for (double lead : {60'000.000001, -1.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()}) {
        try {
            clock.presentationTime(lead);
            ADD_FAILURE() << lead;
        } catch (const MasterMediaClockError& error) {
            EXPECT_EQ(error.errorCase(), MasterMediaClockErrorCase::invalidLeadTime) << lead;
        }
    }
    EXPECT_EQ(reads, 5) << "a refused lead must not read the clock";
}

TEST(MasterMediaClock, OverflowNearTheTopOfTheClock) {
    // Leaves exactly 59,999,999,999 ns before the counter's end. A lead of 59,999.999999 ms uses
    // all of it and lands on the largest value, while 60,000 ms, still a permitted lead, needs one
    // more and overflows.
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max() - 59'999'999'999;
    const MasterMediaClock clock{[top] { return top; }};
    EXPECT_EQ(clock.presentationTime(59'999.999999), top + 59'999'999'999);
    try {
        clock.presentationTime(60'000.0);
        ADD_FAILURE();
    } catch (const MasterMediaClockError& error) {
        EXPECT_EQ(error.errorCase(), MasterMediaClockErrorCase::timeOverflow);
    }
}

using Decision = DistributedAudioPresentationDecision;
using Case = DistributedAudioSynchronizationErrorCase;

// Receiver 2 s ahead of the host at the anchor, no drift.
const DistributedAudioClockMapping kMapping{10'000'000'000, 12'000'000'000, 0.0, 1.0, 0.5, 0.9};

// Discards the decision and keeps only the error case, with nullopt when a decision was reached.
std::optional<Case> deadlineError(std::uint64_t host, std::uint64_t receiverNow,
                                  const DistributedAudioClockMapping& mapping, double tolerance) {
    try {
        DistributedAudioPresentationDeadline::decision(host, receiverNow, mapping, tolerance);
        return std::nullopt;
    } catch (const DistributedAudioSynchronizationError& error) {
        return error.errorCase();
    }
}

TEST(DistributedAudioPresentationDeadline, SchedulesOrDropsByLateness) {
    using DistributedAudioPresentationDeadline::decision;
    // Half a second after the mapping's 10 s anchor; adding the 2 s offset gives the target of
    // 12.5 s on the receiver's clock.
    const std::uint64_t host = 10'500'000'000;
    const std::uint64_t target = 12'500'000'000;
    EXPECT_EQ(decision(host, target - 1, kMapping, 10.0), Decision::schedule(target));
    EXPECT_EQ(decision(host, target, kMapping, 10.0), Decision::schedule(target));
    // Late audio within the tolerance is scheduled for the receiver's present instant, as the
    // target has passed. The tolerance is inclusive: 10,000,000 ns is exactly 10 ms, and 1 ns more
    // is dropped.
    EXPECT_EQ(decision(host, target + 10'000'000, kMapping, 10.0),
              Decision::schedule(target + 10'000'000));
    EXPECT_EQ(decision(host, target + 10'000'001, kMapping, 10.0), Decision::dropLate(10.000001));
    EXPECT_EQ(decision(host, target + 1, kMapping, 0.0), Decision::dropLate(0.000001));
    EXPECT_EQ(decision(host, target + 50'000'000, kMapping, 50.0),
              Decision::schedule(target + 50'000'000));
}

TEST(DistributedAudioPresentationDeadline, RefusalsInOrder) {
    DistributedAudioClockMapping badMapping = kMapping;
    // The tolerance of 99.0 in the next call is out of range as well, so the result shows that the
    // mapping is checked first.
    badMapping.confidence = 1.2;
    EXPECT_EQ(deadlineError(10'000'000'000, 1, badMapping, 99.0), Case::invalidClockMapping);
    EXPECT_EQ(deadlineError(10'000'000'000, 1, kMapping, 50.0000001),
              Case::invalidPresentationDeadline);
    EXPECT_EQ(deadlineError(10'000'000'000, 1, kMapping, -1.0), Case::invalidPresentationDeadline);
    EXPECT_EQ(deadlineError(10'000'000'000, 1, kMapping, std::numeric_limits<double>::quiet_NaN()),
              Case::invalidPresentationDeadline);
    EXPECT_EQ(deadlineError(10'000'000'000, 1, kMapping, -0.0), std::nullopt);
    // A host instant the mapping would carry past the end of the receiver's clock.
    EXPECT_EQ(deadlineError(std::numeric_limits<std::uint64_t>::max(), 1, kMapping, 5.0),
              Case::invalidPresentationDeadline);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
