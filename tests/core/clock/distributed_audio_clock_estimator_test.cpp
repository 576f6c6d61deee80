/*
 * Tests how timestamp exchanges between a host and a receiver become a clock mapping, and where
 * the estimator refuses them. Exchanges are built from chosen midpoints and round trips, so
 * expected offsets, rates and limits can be worked out by hand. The tests follow the estimate from
 * the count and per-exchange checks, through outlier rejection and the span check, to the weighted
 * fit with its drift and uncertainty limits and the confidence. Many comparisons are exact,
 * including the last one on hexadecimal doubles, so the order of the floating-point operations is
 * part of what is tested.
 */
#include "core/clock/distributed_audio_clock_estimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/clock/distributed_audio_synchronization_error.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = DistributedAudioSynchronizationErrorCase;
using Exchanges = std::vector<DistributedAudioClockExchange>;

// An exchange whose host midpoint is `hostMid` and receiver midpoint
// `receiverMid`, with no receiver processing; `roundTrip` must be even.
DistributedAudioClockExchange exchangeAt(std::uint64_t sequence, std::uint64_t hostMid,
                                         std::uint64_t receiverMid, std::uint64_t roundTrip) {
    // Receive and send on the receiver are the same instant, so the host's elapsed time is the
    // whole round trip. An odd value would lose a nanosecond: 2,001 / 2 is 1,000 on both sides,
    // giving 2,000. The host midpoint must be at least half the round trip, or the unsigned
    // subtraction wraps.
    return {sequence, hostMid - roundTrip / 2, receiverMid, receiverMid, hostMid + roundTrip / 2};
}

// `count` exchanges `step` apart, receiver = host + 7 ms, all with one round trip.
Exchanges evenlySpaced(std::size_t count, std::uint64_t step, std::uint64_t roundTrip = 2'000) {
    Exchanges exchanges;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t host = 10'000'000'000 + i * step;
        // Sequences start at 1 because 0 is refused. The first host midpoint is 10 s and the first
        // receiver midpoint 10.007 s, the reference pair several tests expect.
        exchanges.push_back(exchangeAt(i + 1, host, host + 7'000'000, roundTrip));
    }
    return exchanges;
}

// An empty result means the estimate succeeded. Just the synchronization error is caught, so
// another exception type fails the test.
std::optional<Case> estimationError(const Exchanges& exchanges) {
    try {
        DistributedAudioClockEstimator::estimate(exchanges);
        return std::nullopt;
    } catch (const DistributedAudioSynchronizationError& error) {
        return error.errorCase();
    }
}

TEST(DistributedAudioClockExchange, DerivedDurationsSaturate) {
    const DistributedAudioClockExchange exchange{1, 100, 1'000, 1'010, 150};
    EXPECT_EQ(exchange.hostElapsedNanoseconds(), 50u);
    EXPECT_EQ(exchange.receiverProcessingNanoseconds(), 10u);
    // The round trip is the host's elapsed time less the receiver's processing: 50 - 10 = 40.
    EXPECT_EQ(exchange.roundTripNanoseconds(), 40u);
    EXPECT_EQ(exchange.hostMidpointNanoseconds(), 125u);
    EXPECT_EQ(exchange.receiverMidpointNanoseconds(), 1'005u);
    // Both clocks run backwards here. The unsigned differences must stop at 0; wrapping would turn
    // -50 into a number near 2^64.
    const DistributedAudioClockExchange backwards{1, 150, 1'010, 1'000, 100};
    EXPECT_EQ(backwards.hostElapsedNanoseconds(), 0u);
    EXPECT_EQ(backwards.receiverProcessingNanoseconds(), 0u);
    EXPECT_EQ(backwards.roundTripNanoseconds(), 0u);
}

TEST(DistributedAudioClockExchange, JsonKeysAreFieldNames) {
    const DistributedAudioClockExchange exchange{3, 100, 1'000, 1'010, 150};
    const Json j = json::encode(exchange);
    // The whole text is compared, so key order and compact spacing count, not just the names.
    EXPECT_EQ(j.dump(),
              "{\"sequence\":3,\"hostSentNanoseconds\":100,\"receiverReceivedNanoseconds\":1000,"
              "\"receiverSentNanoseconds\":1010,\"hostReceivedNanoseconds\":150}");
    EXPECT_EQ(json::decode<DistributedAudioClockExchange>(j), exchange);
}

TEST(DistributedAudioClockExchange, ValidationOrder) {
    struct Row {
        const char* what;
        DistributedAudioClockExchange exchange;
        std::optional<Case> expected;
    };
    // The sequence 0 row also has both timestamp pairs reversed, which shows that the sequence is
    // tested first. Processing of 101 ns within 100 ns elapsed is refused, while 100 within 100
    // gives a round trip of 0 and passes. The 1 s limit is inclusive: 1,000,000,100 - 100 is
    // exactly 10^9.
    const Row rows[] = {
        {"valid", {1, 100, 500, 510, 200}, std::nullopt},
        {"sequence 0 before order", {0, 200, 510, 500, 100}, Case::invalidSequence},
        {"host receive before send", {1, 200, 500, 510, 199}, Case::invalidTimestampOrder},
        {"receiver send before receive", {1, 100, 510, 509, 200}, Case::invalidTimestampOrder},
        {"processing longer than elapsed", {1, 100, 500, 601, 200}, Case::invalidRoundTrip},
        {"round trip 0", {1, 100, 500, 600, 200}, std::nullopt},
        {"round trip exactly 1 s", {1, 100, 500, 500, 1'000'000'100}, std::nullopt},
        {"round trip 1 s + 1", {1, 100, 500, 500, 1'000'000'101}, Case::invalidRoundTrip},
    };
    for (const auto& row : rows) {
        std::optional<Case> got;
        try {
            row.exchange.validate();
        } catch (const DistributedAudioSynchronizationError& error) {
            got = error.errorCase();
        }
        EXPECT_EQ(got, row.expected) << row.what;
    }
}

// Four to 64 exchanges are accepted. The first exchange is given the invalid sequence 0 in both
// bad lists, so a per-exchange check running before the count would report invalidSequence
// instead.
TEST(DistributedAudioClockEstimator, CountIsTestedBeforeAnyExchange) {
    Exchanges three = evenlySpaced(3, 100'000'000);
    three[0].sequence = 0;
    EXPECT_EQ(estimationError(three), Case::insufficientObservations);
    Exchanges many = evenlySpaced(65, 10'000'000);
    many[0].sequence = 0;
    EXPECT_EQ(estimationError(many), Case::insufficientObservations);
    EXPECT_EQ(estimationError(evenlySpaced(64, 10'000'000)), std::nullopt);
}

TEST(DistributedAudioClockEstimator, ExchangesAreExaminedInInputOrder) {
    Exchanges exchanges = evenlySpaced(6, 100'000'000);
    // The duplicate at index 1 comes before the zero at index 4 and is the one reported. Once it
    // is replaced by the unused 77, the zero surfaces. Separate passes, with sequences validated
    // first and duplicates sought later, would give invalidSequence both times.
    exchanges[1].sequence = exchanges[0].sequence;
    exchanges[4].sequence = 0;
    EXPECT_EQ(estimationError(exchanges), Case::duplicateSequence);
    exchanges[1].sequence = 77;
    EXPECT_EQ(estimationError(exchanges), Case::invalidSequence);
}

TEST(DistributedAudioClockEstimator, OutlierRejection) {
    // Two of five far above the rest: both go, three remain.
    Exchanges five = evenlySpaced(5, 100'000'000);
    five[1] = exchangeAt(2, five[1].hostMidpointNanoseconds(), 0 + five[1].receiverSentNanoseconds,
                         50'000'000);
    five[3] = exchangeAt(4, five[3].hostMidpointNanoseconds(), five[3].receiverSentNanoseconds,
                         60'000'000);
    // Three round trips of 2,000 ns make the median 2,000 and the MAD 0, so the threshold is
    // 502,000 ns and both long ones go. The count is tested again on the survivors: three is below
    // the minimum of four, although five were supplied.
    EXPECT_EQ(DistributedAudioClockEstimator::rejectingOutliers(five).size(), 3u);
    EXPECT_EQ(estimationError(five), Case::insufficientObservations);

    // Equal round trips: MAD 0, threshold median + 0.5 ms, nothing rejected.
    const Exchanges equal = evenlySpaced(8, 100'000'000, 4'000'000);
    EXPECT_EQ(DistributedAudioClockEstimator::rejectingOutliers(equal), equal);
    // Exactly at median + 0.5 ms is kept, one nanosecond-pair more is not.
    Exchanges edge = evenlySpaced(8, 100'000'000, 4'000'000);
    edge[2] = exchangeAt(3, edge[2].hostMidpointNanoseconds(), edge[2].receiverSentNanoseconds,
                         4'500'000);
    edge[5] = exchangeAt(6, edge[5].hostMidpointNanoseconds(), edge[5].receiverSentNanoseconds,
                         4'500'002);
    const auto kept = DistributedAudioClockEstimator::rejectingOutliers(edge);
    ASSERT_EQ(kept.size(), 7u);
    // Survivors keep their input order. Sequence 3 sits exactly on the threshold of 4,500,000 ns
    // and stays at index 2; sequence 6 is dropped, so index 5 now holds sequence 7.
    EXPECT_EQ(kept[2].sequence, 3u);
    EXPECT_EQ(kept[5].sequence, 7u);

    Exchanges ten = evenlySpaced(10, 100'000'000);
    ten[3] =
        exchangeAt(4, ten[3].hostMidpointNanoseconds(), ten[3].receiverSentNanoseconds, 90'000'000);
    ten[7] =
        exchangeAt(8, ten[7].hostMidpointNanoseconds(), ten[7].receiverSentNanoseconds, 80'000'000);
    // The same rejection with enough exchanges left: eight of ten survive and the estimate goes
    // through, with the rejected ones counted in the result.
    const auto estimation = DistributedAudioClockEstimator::estimate(ten);
    EXPECT_EQ(estimation.acceptedExchangeCount, 8);
    EXPECT_EQ(estimation.rejectedOutlierCount, 2);
    EXPECT_EQ(estimation.medianRoundTripNanoseconds, 2'000u);
}

TEST(DistributedAudioClockEstimator, SpanEdges) {
    auto withSpan = [](std::uint64_t span) {
        Exchanges exchanges = evenlySpaced(4, 10'000'000);
        // Moves the last exchange so that the distance between first and last host midpoints is
        // exactly the requested span. Without this, the four would cover 30 ms and fail in both
        // cases.
        const std::uint64_t last = exchanges[0].hostMidpointNanoseconds() + span;
        exchanges[3] = exchangeAt(4, last, last + 7'000'000, 2'000);
        return exchanges;
    };
    EXPECT_EQ(estimationError(withSpan(100'000'000)), std::nullopt);
    EXPECT_EQ(estimationError(withSpan(99'999'999)), Case::observationSpanTooShort);

    // Below 5 s the rate is exactly 1 whatever the points say; at 5 s the line is fitted.
    auto drifting = [](std::uint64_t span) {
        Exchanges exchanges;
        for (std::uint64_t i = 0; i < 4; ++i) {
            // Splits the span into thirds, with the last point exactly at the full span. The
            // receiver gains one part in 10,000, or 500,000 ns over 5 s, hence the expected rate
            // of 1.0001. The integer division drops less than 1 ns per point, which stays well
            // inside the tolerance of 1e-9.
            const std::uint64_t dx = span * i / 3;
            const std::uint64_t host = 10'000'000'000 + dx;
            exchanges.push_back(exchangeAt(i + 1, host, 30'000'000'000 + dx + dx / 10'000, 2'000));
        }
        return exchanges;
    };
    const auto below = DistributedAudioClockEstimator::estimate(drifting(4'999'999'999));
    EXPECT_EQ(below.mapping.receiverNanosecondsPerHostNanosecond, 1.0);
    const auto at = DistributedAudioClockEstimator::estimate(drifting(5'000'000'000));
    EXPECT_NEAR(at.mapping.receiverNanosecondsPerHostNanosecond, 1.0001, 1e-9);
    EXPECT_EQ(at.mapping.hostReferenceNanoseconds, 10'000'000'000u);
    EXPECT_EQ(at.mapping.receiverReferenceNanoseconds, 30'000'000'000u);
}

TEST(DistributedAudioClockEstimator, ReferenceIsEarliestMidpointAfterStableSort) {
    Exchanges exchanges = evenlySpaced(5, 100'000'000);
    // The earliest exchange is now at index 3, so taking the first input element as the reference
    // would give the wrong pair.
    std::swap(exchanges[0], exchanges[3]);
    // A second exchange at the earliest midpoint, later in the input: the first stays reference.
    exchanges.push_back(exchangeAt(9, exchanges[3].hostMidpointNanoseconds(),
                                   exchanges[3].receiverMidpointNanoseconds() + 1'000, 2'000));
    // Sequence 9 shares the host midpoint of 10 s but has a receiver midpoint 1,000 ns later. An
    // unstable sort could put it first and make the receiver reference 10,007,001,000.
    const auto estimation = DistributedAudioClockEstimator::estimate(exchanges);
    EXPECT_EQ(estimation.mapping.hostReferenceNanoseconds, 10'000'000'000u);
    EXPECT_EQ(estimation.mapping.receiverReferenceNanoseconds, 10'007'000'000u);
}

TEST(DistributedAudioClockEstimator, ShortRoundTripsShareTheFloorWeight) {
    // Round trips of 0 and 1000 ns both weigh 1/1000², so the offset is the plain mean of
    // y − x; a 2000 ns round trip weighs a quarter as much.
    Exchanges equal;
    Exchanges quartered;
    const std::uint64_t offsets[] = {0, 400, 800, 1'200};
    const std::uint64_t equalTrips[] = {0, 1'000, 0, 1'000};
    const std::uint64_t mixedTrips[] = {1'000, 1'000, 1'000, 2'000};
    for (std::uint64_t i = 0; i < 4; ++i) {
        // The points span 150 ms, too short for a fitted rate, so the rate is 1 and the offset is
        // just a weighted mean. The first offset is 0, so the reference pair is equal on both
        // clocks and the offsets enter the mean unchanged: (0 + 400 + 800 + 1,200) / 4 = 600.
        const std::uint64_t host = 1'000'000'000 + i * 50'000'000;
        equal.push_back(exchangeAt(i + 1, host, host + offsets[i], equalTrips[i]));
        quartered.push_back(exchangeAt(i + 1, host, host + offsets[i], mixedTrips[i]));
    }
    EXPECT_EQ(DistributedAudioClockEstimator::estimate(equal).mapping.offsetAtReferenceNanoseconds,
              600.0);
    // (0 + 400 + 800 + 1200 / 4) / 3.25
    EXPECT_DOUBLE_EQ(
        DistributedAudioClockEstimator::estimate(quartered).mapping.offsetAtReferenceNanoseconds,
        1'500.0 / 3.25);
}

TEST(DistributedAudioClockEstimator, DriftEdge) {
    // Receiver ticks 1.001 (or a hair more) per host nanosecond, round trips 0.
    auto withRate = [](double extraPerNanosecond) {
        Exchanges exchanges;
        for (std::uint64_t i = 0; i < 6; ++i) {
            // The points reach 10 s, long enough for the rate to be fitted; under 5 s it would be
            // fixed at 1 and the drift would go unseen.
            const std::uint64_t dx = i * 2'000'000'000;
            // Rounding to the nearest nanosecond keeps a product that lands just below a whole
            // number from losing one. At 0.001 the first step is 2,002,000,000.
            const auto dy = static_cast<std::uint64_t>(
                std::llround(static_cast<double>(dx) * (1.0 + extraPerNanosecond)));
            exchanges.push_back(exchangeAt(i + 1, 1'000 + dx, 1'000 + dy, 0));
        }
        return exchanges;
    };
    // A drift of 1,000 parts per million is still accepted, and 1,000.1 is already refused.
    const auto passing = DistributedAudioClockEstimator::estimate(withRate(0.001));
    EXPECT_LE(passing.mapping.absoluteDriftPartsPerMillion(), 1000.0);
    EXPECT_EQ(estimationError(withRate(0.0010001)), Case::excessiveClockDrift);
}

TEST(DistributedAudioClockEstimator, UncertaintyEdgeGivesZeroConfidence) {
    // With identical round trips and perfectly aligned points, the uncertainty is half the round
    // trip: 16 ms gives 8 ms. That is the last accepted value, where confidence has fallen to 0;
    // two more nanoseconds of round trip throw.
    const auto atEdge =
        DistributedAudioClockEstimator::estimate(evenlySpaced(6, 100'000'000, 16'000'000));
    EXPECT_EQ(atEdge.mapping.uncertaintyMilliseconds, 8.0);
    EXPECT_EQ(atEdge.mapping.confidence, 0.0);
    EXPECT_EQ(estimationError(evenlySpaced(6, 100'000'000, 16'000'002)),
              Case::excessiveClockUncertainty);
}

TEST(DistributedAudioClockEstimator, ConfidenceGrouping) {
    using DistributedAudioClockEstimator::confidence;
    // The arguments are accepted count, total count, drift and uncertainty. Retention is 8 / 10,
    // the sample factor is capped at 1, drift gives 1 - 50 / 1000 = 0.95 and uncertainty 1 - 2 / 8
    // = 0.75. The comparison is exact, so the parentheses must match how the estimator groups its
    // products.
    const double expected = 0.8 * (1.0 * std::sqrt(0.95 * 0.75));
    EXPECT_EQ(confidence(8, 10, 50.0, 2.0), expected);
    EXPECT_NEAR(expected, 0.6753, 1e-4);
    // Retention never below a half; fewer than six samples scale linearly.
    EXPECT_EQ(confidence(4, 64, 0.0, 0.0), 0.5 * (4.0 / 6.0));
    EXPECT_EQ(confidence(6, 6, 1000.0, 0.0), 0.0);
    EXPECT_EQ(confidence(6, 6, 0.0, 8.0), 0.0);
    EXPECT_EQ(confidence(64, 64, 0.0, 0.0), 1.0);
}

TEST(DistributedAudioClockEstimator, MedianRoundTripRoundsHalfAwayFromZero) {
    Exchanges exchanges = evenlySpaced(4, 100'000'000);
    // Round trips 1001, 1002, 1001, 1002: median 1001.5 → 1002.
    for (std::size_t i = 0; i < 4; ++i) {
        // Only the host receive time changes, and the receiver's processing is 0, so the elapsed
        // time is the round trip. Truncating the median of 1,001.5 would give 1,001.
        exchanges[i].hostReceivedNanoseconds =
            exchanges[i].hostSentNanoseconds + (i % 2 == 0 ? 1'001 : 1'002);
    }
    EXPECT_EQ(DistributedAudioClockEstimator::estimate(exchanges).medianRoundTripNanoseconds,
              1'002u);
}

TEST(DistributedAudioClockEstimator, GoldenFit) {
    // A receiver 7 ms ahead, perfect 2 µs round trips, 200 ms apart: offset 0 relative to the
    // reference pair, uncertainty the half round trip, full sample factor.
    const auto estimation = DistributedAudioClockEstimator::estimate(evenlySpaced(6, 200'000'000));
    EXPECT_EQ(estimation.mapping.hostReferenceNanoseconds, 10'000'000'000u);
    EXPECT_EQ(estimation.mapping.receiverReferenceNanoseconds, 10'007'000'000u);
    EXPECT_EQ(estimation.mapping.offsetAtReferenceNanoseconds, 0.0);
    EXPECT_EQ(estimation.mapping.receiverNanosecondsPerHostNanosecond, 1.0);
    EXPECT_EQ(estimation.mapping.uncertaintyMilliseconds, 0.001);
    // No exchange is rejected and the drift is 0, so only the uncertainty of 0.001 ms lowers the
    // confidence, by 0.001 / 8. The expression is written as a multiplication by -0.125 plus 1
    // because the comparison is exact.
    EXPECT_EQ(estimation.mapping.confidence, std::sqrt(1.0 * (0.001 * -0.125 + 1.0)));
    EXPECT_EQ(estimation.acceptedExchangeCount, 6);
    EXPECT_EQ(estimation.rejectedOutlierCount, 0);
    // Half a second after the host reference maps to half a second after the receiver reference,
    // since the offset is 0 and the rate 1.
    EXPECT_EQ(estimation.mapping.receiverTime(10'500'000'000), 10'507'000'000u);
}

TEST(DistributedAudioClockEstimator, SameBitsOnEveryMachine) {
    // Host and receiver run this fit on different machines and must agree to the bit:
    // a fused multiply-add or reordered sum anywhere in the fit changes these values.
    Exchanges exchanges;
    const std::uint64_t origin = 50'000'000'000'000;
    // Works entirely in integers, so the input is identical on each machine and a difference in
    // the results can come only from the fit. The host time must not be before origin, or elapsed
    // wraps.
    const auto receiver = [origin](std::uint64_t host) {
        const std::uint64_t elapsed = host - origin;
        return 12'000'000'000 + elapsed + elapsed / 28'571;  // about +35 ppm
    };
    for (std::uint64_t i = 0; i < 40; ++i) {
        // Bursts of six exchanges 40 ms apart, one burst every 10.24 s, cover over a minute, so
        // the rate is fitted.
        const std::uint64_t sent = origin + (i / 6) * 10'240'000'000 + (i % 6) * 40'000'000;
        // Round trips vary from 2 to 5 ms in whole microseconds. Every fifth exchange, from i = 3
        // on, gets 40 ms extra, which makes the 8 of 40 rejected below.
        const std::uint64_t roundTrip =
            2'000'000 + (i * 7'919 % 3'001) * 1'000 + (i % 5 == 3 ? 40'000'000 : 0);
        // Up to 401 µs of added delay on the way out makes the two directions unequal, so the
        // points scatter around the line and the fit has real residuals to sum.
        const std::uint64_t arrival = sent + roundTrip / 2 + (i * 104'729 % 401'000);
        exchanges.push_back({i + 1, sent, receiver(arrival), receiver(arrival + 150'000),
                             sent + roundTrip + 150'000});
    }
    const auto estimation = DistributedAudioClockEstimator::estimate(exchanges);
    // The first exchange is the reference: its elapsed time is 2,000,000 + 150,000 ns, and half of
    // that after origin is 1,075,000. On the receiver, the midpoint of 12,001,000,035 and
    // 12,001,150,040 is rounded down to 12,001,075,037.
    EXPECT_EQ(estimation.mapping.hostReferenceNanoseconds, 50'000'001'075'000u);
    EXPECT_EQ(estimation.mapping.receiverReferenceNanoseconds, 12'001'075'037u);
    // Hexadecimal literals state the doubles bit for bit, with no decimal rounding. The offset is
    // about 166,524 ns and the rate about 36 parts per million above 1.
    EXPECT_EQ(estimation.mapping.offsetAtReferenceNanoseconds, 0x1.453e203ep+17);
    EXPECT_EQ(estimation.mapping.receiverNanosecondsPerHostNanosecond, 0x1.00025c5e62464p+0);
    EXPECT_EQ(estimation.mapping.uncertaintyMilliseconds, 0x1.ec136ddbce63ap+0);
    EXPECT_EQ(estimation.mapping.confidence, 0x1.5e871e235efe9p-1);
    EXPECT_EQ(estimation.acceptedExchangeCount, 32);
    EXPECT_EQ(estimation.rejectedOutlierCount, 8);
    EXPECT_EQ(estimation.medianRoundTripNanoseconds, 3'620'495u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
