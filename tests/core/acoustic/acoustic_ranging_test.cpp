/*
 * Checks the steps from two devices' measurements to a distance: joining both observations into
 * one exchange, estimating distance and confidence, judging the surroundings, and choosing signal
 * levels for a retry or against noise. Most estimator tests start from one valid exchange and
 * change a few fields, so each expected value or error can be traced to that change. Comparisons
 * are exact where the arithmetic itself is being pinned down and use a tolerance elsewhere.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "core/acoustic/acoustic_adaptive_signal_level_policy.hpp"
#include "core/acoustic/acoustic_calibration_automatic_retry_policy.hpp"
#include "core/acoustic/acoustic_calibration_exchange_builder.hpp"
#include "core/acoustic/acoustic_environment_assessment.hpp"
#include "core/acoustic/acoustic_ranging_estimator.hpp"
#include "tests/core/acoustic/acoustic_error_expectations.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::acoustic;
using test::kPassed;
using test::positioning;
using test::thrownCase;
using Case = SpatialPositioningErrorCase;

// The parse results are dereferenced during static initialization, so each of these texts has to
// be a valid UUID.
const DeviceID kInitiator{*Uuid::parse("11111111-2222-4333-8444-555555555555")};
const DeviceID kResponder{*Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")};
const Uuid kSession = *Uuid::parse("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8");
const Uuid kChallenge = *Uuid::parse("0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F");

// Spans exactly one second, from 1 to 2 billion nanoseconds, so the sample count is the measured
// rate. Against the nominal 48000, clockAt(48012) runs 12 / 48000 = 250 ppm fast.
AcousticSampleClock clockAt(std::int64_t samplesPerSecond) {
    return {48000, 0, samplesPerSecond, 1'000'000'000, 2'000'000'000};
}

// The worked exchange: both clocks exactly 48000 Hz, no latencies, a
// turnaround of 24000 samples and a round trip of 24480: τ = 0.01 s.
BidirectionalAcousticExchange partExchange() {
    // 30 dB counts as full signal quality, so the confidence comes from the 0.81 alone: sqrt(1 ×
    // 0.81) = 0.9.
    return {kSession,
            kChallenge,
            kInitiator,
            kResponder,
            24480,
            24000,
            clockAt(48000),
            clockAt(48000),
            {AcousticAudioRouteKind::builtIn, 0, 0},
            {AcousticAudioRouteKind::builtIn, 0, 0},
            30,
            0.81};
}

TEST(AcousticRangingEstimator, ThePartsExchangeIsExact) {
    const auto estimate = AcousticRangingEstimator::estimate(partExchange());
    // Distance is τ × 343.2 / 2. The trailing digits are those of 0.51 - 0.5 in floating point, so
    // converting to seconds after subtracting the samples, rather than before, could break this
    // equality.
    EXPECT_EQ(estimate.distanceMeters, 1.7160000000000015);
    EXPECT_DOUBLE_EQ(estimate.confidence, 0.9);
    EXPECT_EQ(estimate.maximumClockDriftPPM, 0);
    EXPECT_EQ(estimate.sessionID, kSession);
    EXPECT_EQ(estimate.responderID, kResponder);

    auto withLatencies = partExchange();
    withLatencies.initiatorLatency = {AcousticAudioRouteKind::builtIn, 0.004, 0.005};
    withLatencies.responderLatency = {AcousticAudioRouteKind::builtIn, 0.002, 0.003};
    // The four latencies add up to 0.014 s, or 672 samples at 48000 Hz. Adding them to 24480
    // leaves the distance as it was, which shows that all four are subtracted.
    withLatencies.initiatorRoundTripSamples = 25152;
    EXPECT_NEAR(AcousticRangingEstimator::estimate(withLatencies).distanceMeters, 1.716, 1e-12);
}

TEST(AcousticRangingEstimator, ConfidenceFollowsSignalPathsAndDrift) {
    struct Row {
        const char* what;
        std::function<void(BidirectionalAcousticExchange&)> edit;
        double confidence;
    };
    // The values fit sqrt(signal × multipath) × drift. The signal part rises from 0 at 8 dB to 1
    // at 30 dB, so 19 dB gives 0.5. The drift part falls from 1 to 0 at 500 ppm, so 250 ppm turns
    // 0.9 into 0.45.
    const Row rows[] = {
        {"250 ppm halves it", [](auto& e) { e.responderClock = clockAt(48012); }, 0.45},
        {"500 ppm drives it to 0", [](auto& e) { e.responderClock = clockAt(48024); }, 0},
        {"8 dB gives 0", [](auto& e) { e.signalToNoiseRatioDB = 8; }, 0},
        {"below 8 dB gives 0", [](auto& e) { e.signalToNoiseRatioDB = -5; }, 0},
        {"19 dB is half the quality", [](auto& e) { e.signalToNoiseRatioDB = 19; },
         std::sqrt(0.5 * 0.81)},
    };
    for (const auto& row : rows) {
        auto exchange = partExchange();
        row.edit(exchange);
        EXPECT_NEAR(AcousticRangingEstimator::estimate(exchange).confidence, row.confidence, 1e-9)
            << row.what;
    }
    // The initiator's clock has no drift, so the responder's 500 ppm must be the figure reported.
    auto drifting = partExchange();
    drifting.responderClock = clockAt(48024);
    EXPECT_NEAR(AcousticRangingEstimator::estimate(drifting).maximumClockDriftPPM, 500, 1e-9);
}

TEST(AcousticRangingEstimator, RefusesInTheOrderOfItsChecks) {
    // 0.11655011655011656 s at 48000 Hz is 5594.4056 samples: the limit
    // itself is reached with a 1 GHz clock, where a sample is a nanosecond.
    const auto atTheLimit = [](auto& e) {
        e.initiatorClock = e.responderClock = {192000, 0, 192000, 1'000'000'000, 2'000'000'000};
        e.responderTurnaroundSamples = 0;
        // The first whole count past the limit: 22377 / 192000 would be 0.116547 s, still below
        // 0.116550.
        e.initiatorRoundTripSamples = 22378;  // 0.116552... s
    };
    struct Row {
        const char* what;
        std::function<void(BidirectionalAcousticExchange&)> edit;
        std::string expected;
    };
    // The base gap is 480 samples, or 0.01 s, so an output latency of 0.011 s makes the time
    // negative. A round trip of 24008 leaves 8 samples, which is 2.86 cm: positive, but below the
    // 3 cm minimum, so it fails as a distance and not as a timing.
    const Row rows[] = {
        {"the worked exchange", [](auto&) {}, kPassed},
        {"turnaround 0 is valid",
         [](auto& e) {
             // Both values drop by 24000, so the gap stays 480 samples and the distance stays
             // valid.
             e.responderTurnaroundSamples = 0;
             e.initiatorRoundTripSamples = 480;
         },
         kPassed},
        {"round trip 0", [](auto& e) { e.initiatorRoundTripSamples = 0; },
         positioning(Case::invalidTiming)},
        {"a round trip beyond 120 s at its rate",
         [](auto& e) { e.initiatorRoundTripSamples = 48000 * 120 + 1; },
         positioning(Case::invalidTiming)},
        {"a two-way time past the limit", atTheLimit, positioning(Case::invalidTiming)},
        {"a zero two-way time", [](auto& e) { e.initiatorRoundTripSamples = 24000; },
         positioning(Case::invalidTiming)},
        {"latencies larger than the gap", [](auto& e) { e.initiatorLatency.outputSeconds = 0.011; },
         positioning(Case::invalidTiming)},
        {"a positive time below 3 cm", [](auto& e) { e.initiatorRoundTripSamples = 24008; },
         positioning(Case::invalidDistance)},
        {"SNR 130", [](auto& e) { e.signalToNoiseRatioDB = 130; },
         positioning(Case::invalidSignalQuality)},
        {"multipath NaN", [](auto& e) { e.multipathQuality = std::nan(""); },
         positioning(Case::invalidSignalQuality)},
        {"a USB route before any timing",
         [](auto& e) {
             // Two things are wrong at once; the expected error shows that the route is checked
             // before the timing.
             e.initiatorLatency.route = AcousticAudioRouteKind::usb;
             e.initiatorRoundTripSamples = 0;
         },
         positioning(Case::unsupportedAudioRoute)},
        {"an all-zero session", [](auto& e) { e.sessionID = Uuid::zero(); },
         positioning(Case::invalidSessionID)},
        {"an all-zero challenge", [](auto& e) { e.challengeID = Uuid::zero(); },
         positioning(Case::invalidChallengeID)},
        {"one device both ways", [](auto& e) { e.responderID = kInitiator; },
         positioning(Case::identicalParticipants)},
        {"the initiator clock before the responder's",
         [](auto& e) {
             // 49 extra samples in a second are about 1021 ppm. The responder's clock is broken
             // too, but the initiator's drift has to be the error reported.
             e.initiatorClock = clockAt(48049);
             e.responderClock.endSampleTime = 0;
         },
         positioning(Case::excessiveClockDrift)},
    };
    for (const auto& row : rows) {
        auto exchange = partExchange();
        row.edit(exchange);
        EXPECT_EQ(thrownCase([&] { (void)AcousticRangingEstimator::estimate(exchange); }),
                  row.expected)
            << row.what;
    }
}

TEST(AcousticRangingEstimator, TheLongestTwoWayTimeGivesTwentyMetres) {
    // 20 m each way at 343.2 m/s: 40 / 343.2 s.
    EXPECT_EQ(AcousticRangingEstimator::maximumTwoWaySeconds, 0.11655011655011656);
    // A 1 GHz "sample clock" is no audio clock, so the limit is checked on
    // the arithmetic itself: the estimator's own product at the limit.
    EXPECT_EQ(AcousticRangingEstimator::maximumTwoWaySeconds * 343.2 * 0.5, 20.0);
}

// Builds one side's view of the shared attempt. The interval is the round trip for the initiator
// and the turnaround for the responder. The multipath values differ, 0.9 and 0.7, so a test can
// tell whose was used.
AcousticCalibrationObservation observation(AcousticCalibrationRole role, std::int64_t interval,
                                           double snr) {
    const bool initiator = role == AcousticCalibrationRole::initiator;
    return {kSession,   kChallenge,           initiator ? kInitiator : kResponder,
            kInitiator, kResponder,           role,
            interval,   clockAt(48000),       {AcousticAudioRouteKind::builtIn, 0, 0},
            snr,        initiator ? 0.9 : 0.7};
}

TEST(AcousticCalibrationExchangeBuilder, JoinsTwoObservationsOfOneAttempt) {
    using Role = AcousticCalibrationRole;
    // The initiator has the lower signal-to-noise ratio and the responder the lower multipath
    // quality. The exchange must take the worse value of each, not both from one side.
    const auto exchange = AcousticCalibrationExchangeBuilder::makeExchange(
        observation(Role::initiator, 24480, 10), observation(Role::responder, 24000, 25));
    EXPECT_EQ(exchange.signalToNoiseRatioDB, 10);
    EXPECT_EQ(exchange.multipathQuality, 0.7);
    EXPECT_EQ(exchange.initiatorRoundTripSamples, 24480);
    EXPECT_EQ(exchange.responderTurnaroundSamples, 24000);

    struct Row {
        const char* what;
        AcousticCalibrationObservation initiator;
        AcousticCalibrationObservation responder;
        std::string expected;
    };
    auto otherChallenge = observation(Role::responder, 24000, 25);
    otherChallenge.challengeID = Uuid::random();
    // An interval of 0 makes an observation invalid, although the estimator itself accepts a
    // turnaround of 0.
    auto invalid = observation(Role::responder, 0, 25);
    auto bothInitiators = observation(Role::initiator, 24000, 25);
    const Row rows[] = {
        {"both initiators", observation(Role::initiator, 24480, 10), bothInitiators,
         acoustic(AcousticCalibrationErrorCase::mismatchedObservation)},
        {"another attempt", observation(Role::initiator, 24480, 10), otherChallenge,
         acoustic(AcousticCalibrationErrorCase::mismatchedObservation)},
        {"an invalid observation before any matching", bothInitiators, invalid,
         acoustic(AcousticCalibrationErrorCase::invalidObservation)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] {
                      (void)AcousticCalibrationExchangeBuilder::makeExchange(row.initiator,
                                                                             row.responder);
                  }),
                  row.expected)
            << row.what;
    }
}

TEST(AcousticEnvironmentAssessor, BoundariesOfEachVerdict) {
    using Condition = AcousticEnvironmentCondition;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double snr;
        double multipath;
        Condition expected;
    };
    // A result is reliable from 8 to 120 dB and from 0.15 to 1 multipath quality, limits included.
    // Below 14 dB noise is reported, below 0.42 reflections, and both together when both apply.
    // Each limit has a row on it and one just outside. NaN in either value must end as unreliable.
    const Row rows[] = {
        {8, 0.15, Condition::noiseAndReflections},
        {7.99, 0.9, Condition::unreliable},
        {14, 0.42, Condition::suitable},
        {13.99, 0.42, Condition::elevatedNoise},
        {14, 0.4199, Condition::strongReflections},
        {120, 1, Condition::suitable},
        {120.01, 1, Condition::unreliable},
        {30, 1.0001, Condition::unreliable},
        {30, 0.1499, Condition::unreliable},
        {nan, 0.9, Condition::unreliable},
        {30, nan, Condition::unreliable},
    };
    for (const auto& row : rows) {
        const auto assessment = AcousticEnvironmentAssessor::assess(row.snr, row.multipath);
        EXPECT_EQ(assessment.condition, row.expected) << row.snr << " dB, " << row.multipath;
        EXPECT_EQ(assessment.isReliable(), row.expected != Condition::unreliable);
        // An unreliable result does not claim strong reflections, even when its multipath quality
        // is low, as with 0.1499.
        EXPECT_EQ(assessment.hasStrongReflections(),
                  row.expected == Condition::strongReflections ||
                      row.expected == Condition::noiseAndReflections);
    }
    const auto kept = AcousticEnvironmentAssessor::assess(13, 0.3);
    EXPECT_EQ(kept.signalToNoiseRatioDB, 13);
    EXPECT_EQ(kept.multipathQuality, 0.3);
}

TEST(AcousticCalibrationAutomaticRetryPolicy, LouderOnlyWhileALevelIsLeft) {
    namespace Policy = AcousticCalibrationAutomaticRetryPolicy;
    using Failure = AcousticCalibrationFailure;
    // Attempts count from 0 and each is 3 dB louder than the one before. Outside 0 to 2 there is
    // no level.
    EXPECT_EQ(Policy::targetPeakDBFS(0), -24);
    EXPECT_EQ(Policy::targetPeakDBFS(1), -21);
    EXPECT_EQ(Policy::targetPeakDBFS(2), -18);
    EXPECT_EQ(Policy::targetPeakDBFS(3), std::nullopt);
    EXPECT_EQ(Policy::targetPeakDBFS(-1), std::nullopt);
    // The number is the attempt that just failed, and a retry needs a level for the next one.
    // After -1 comes attempt 0 at -24; after 2 there would be attempt 3, which has none.
    EXPECT_TRUE(Policy::shouldRetry(Failure::signalNotFound, -1));
    EXPECT_TRUE(Policy::shouldRetry(Failure::signalNotFound, 0));
    EXPECT_TRUE(Policy::shouldRetry(Failure::signalNotFound, 1));
    EXPECT_FALSE(Policy::shouldRetry(Failure::signalNotFound, 2));
    // Adding 1 to the largest int would overflow, so the answer must come without computing that
    // next attempt.
    EXPECT_FALSE(Policy::shouldRetry(Failure::signalNotFound, std::numeric_limits<int>::max()));
    // Being louder does not help with these failures, so they are not retried even though levels
    // are left.
    EXPECT_FALSE(Policy::shouldRetry(Failure::lowSignalQuality, 0));
    EXPECT_FALSE(Policy::shouldRetry(Failure::busy, 0));
}

TEST(AcousticAdaptiveSignalLevelPolicy, RaisesAboveTheNoiseWithinTheSafeRange) {
    using Decision = AcousticAdaptiveSignalLevelDecision;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double request;
        std::optional<double> noise;
        Decision expected;
        bool raised;
    };
    // Requests are held to -42 to -18, and a NaN request becomes -30. The level is then raised to
    // 18 dB above the noise where the request is lower: noise at -40 gives -22, while noise at -30
    // would need -12 and stops at -18. The final flag is still false there but true from the -25
    // row on. Noise outside -140 to 0, or NaN, is dropped and treated as not measured.
    const Row rows[] = {
        {-50, std::nullopt, {-42, -42, std::nullopt, false}, false},
        {-10, std::nullopt, {-18, -18, std::nullopt, false}, false},
        {nan, std::nullopt, {-30, -30, std::nullopt, false}, false},
        {-30, -70, {-30, -30, -70, false}, false},
        {-30, -40, {-30, -22, -40, false}, true},
        {-30, -30, {-30, -18, -30, false}, true},
        {-30, -25, {-30, -18, -25, true}, true},
        {-30, 0, {-30, -18, 0, true}, true},
        {-30, -140, {-30, -30, -140, false}, false},
        {-30, 0.5, {-30, -30, std::nullopt, false}, false},
        {-30, -140.5, {-30, -30, std::nullopt, false}, false},
        {-30, nan, {-30, -30, std::nullopt, false}, false},
    };
    for (const auto& row : rows) {
        const auto decision =
            AcousticAdaptiveSignalLevelPolicy::adaptiveSignalLevelDecision(row.request, row.noise);
        // 999 only marks a missing noise value in the failure message.
        EXPECT_EQ(decision, row.expected) << row.request << " / " << row.noise.value_or(999);
        EXPECT_EQ(decision.isRaisedAboveRequest(), row.raised) << row.request;
    }
    // A rise of 0.0005 dB is within the tolerance and does not count as raised.
    EXPECT_FALSE((Decision{-30, -29.9995, std::nullopt, false}).isRaisedAboveRequest());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
