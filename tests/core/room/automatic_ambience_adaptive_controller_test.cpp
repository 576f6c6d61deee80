/*
 * Checks how repeated ambience observations adjust an approved correction in small steps. An
 * observation is validated, checked against the baseline and speaker, and turned into a target
 * curve; targets that agree raise a count, and at the required count the controller returns one
 * limited step and starts a cooldown. The controller keeps the candidate, its count and the last
 * applied time between calls, so the order of evaluate() calls matters. The curve in effect is
 * passed in by the caller on each call.
 */
#include "core/room/automatic_ambience_adaptive_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/room/adaptive_acoustic_correction_planner.hpp"
#include "tests/core/room/room_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Band = MaterialFrequencyBand;
using D = AutomaticAmbienceAdaptiveDisposition;
using Case = AdaptiveAcousticCorrectionErrorCase;
using Error = AdaptiveAcousticCorrectionError;
using Config = AutomaticAmbienceAdaptiveConfiguration;
using Observation = AutomaticAmbienceAdaptiveObservation;
using Curve = AdaptiveAcousticCorrectionCurve;

// Times here are monotonic nanoseconds, so the default observation runs from 100 s to 115 s.
constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kStart = 100 * kSecond;

Config config() {
    // The values are positional, so reordering the fields would silently change their meaning. The
    // tests lean on 15 s per observation, 3 agreeing observations, a 300 s cooldown, 6 dB SNR, 0.5
    // confidence, 0.25 dB smallest change, and 0.5 dB for both tolerance and step.
    return {true, 15'000, 3, 300'000, 6, 0.5, 0.25, 0.5, 0.5, 2'000};
}

SpeakerNode speakerNode() {
    SpeakerNode node;
    node.id = test::roomUuid("51000000-0000-4000-8000-000000000001");
    node.deviceID = test::kRoomSpeaker;
    node.deviceModelIdentifier = "iPad13,4";
    node.position = {1.5, 2, 0.8};
    node.orientation = {-90, 0, 0};
    node.placementRevision = 7;
    node.routeFingerprint = Bytes{0xFE, 0xED};
    node.timing.networkOneWayMilliseconds = 4;
    node.timing.outputPresentationLatencyMilliseconds = 12;
    node.timing.acousticPropagationMilliseconds = 6;
    node.timing.confidence = 0.8;
    node.capabilities = {60, 18000, 3, 3, -6, true, SpeakerCapabilityEvidence::measured};
    return node;
}

// Takes its context from speakerNode(), so it matches until a row edits it. Both curves are flat,
// and the -0.0 headroom compares equal to 0.0.
AuthorizedAdaptiveAcousticCorrection baseline() {
    const auto node = speakerNode();
    return {test::roomUuid("8E000000-0000-4000-8000-000000000001"),
            node.deviceID,
            node.placementRevision,
            node.routeFingerprint,
            {},
            {},
            -0.0};
}

// Six bands, all neutral but a -4 dB mid dip (+1.4 dB target) and a
// `highMidPeak` dB peak in highMid (-peak target).
Observation observation(double highMidPeak = 2.5, std::uint64_t end = kStart + 15 * kSecond) {
    // The window is exactly the configured 15 s minimum. An end below 15 s would wrap the unsigned
    // subtraction.
    Observation o{speakerNode().deviceID, 7, {0xFE, 0xED}, end - 15 * kSecond, end, 30, {}, true};
    // Bands are added in enumeration order, which is what lets the next lines use a band's value
    // as its index.
    for (auto band : allCases<Band>()) o.measurements.push_back({band, 0, 1, 1, 0.2, true});
    o.measurements[static_cast<std::size_t>(Band::mid)].measuredDeviationDB = -4;
    o.measurements[static_cast<std::size_t>(Band::highMid)].measuredDeviationDB = highMidPeak;
    return o;
}

// Bad settings must be refused both by validate() and by the constructor, and a bad observation
// both by validate() and by evaluate().
TEST(AutomaticAmbienceAdaptiveController, ConfigurationAndObservationChecks) {
    // Several rows sit just past a limit: 14,999 ms fails where 15,000 passes, and confidence 0.49
    // fails where 0.5 passes. A disabled configuration still has to pass validation.
    const struct {
        const char* what;
        std::function<void(Config&)> edit;
        bool valid;
    } configs[] = {
        {"valid", [](auto&) {}, true},
        {"off is fine", [](auto& c) { c.isEnabled = false; }, true},
        {"count 1", [](auto& c) { c.requiredConsistentObservationCount = 1; }, false},
        {"count 6", [](auto& c) { c.requiredConsistentObservationCount = 6; }, false},
        {"14,999 ms", [](auto& c) { c.observationDurationMilliseconds = 14'999; }, false},
        {"crossfade 10,001", [](auto& c) { c.crossfadeMilliseconds = 10'001; }, false},
        {"step NaN", [](auto& c) { c.maximumBandStepDB = NAN; }, false},
        {"confidence 0.49", [](auto& c) { c.minimumConfidence = 0.49; }, false},
    };
    for (const auto& row : configs) {
        auto c = config();
        row.edit(c);
        if (row.valid) {
            EXPECT_NO_THROW(c.validate()) << row.what;
        } else {
            EXPECT_ROOM_CASE(c.validate(), Error, Case::invalidContext) << row.what;
            EXPECT_ROOM_CASE(AutomaticAmbienceAdaptiveController{c}, Error, Case::invalidContext)
                << row.what;
        }
    }
    // The repeated-band row keeps six entries, so a check of the size alone would miss that one
    // band appears twice and another is absent.
    const struct {
        const char* what;
        std::function<void(Observation&)> edit;
    } observations[] = {
        {"five bands", [](auto& o) { o.measurements.pop_back(); }},
        {"repeated band", [](auto& o) { o.measurements[5].band = Band::mid; }},
        {"fingerprint 129", [](auto& o) { o.routeFingerprint = Bytes(129, 1); }},
        {"audio kept", [](auto& o) { o.rawAudioWasDiscarded = false; }},
        {"zero speaker", [](auto& o) { o.speakerDeviceID = {}; }},
        {"placement 0", [](auto& o) { o.placementRevision = 0; }},
        {"ends at its start",
         [](auto& o) { o.endedAtMonotonicNanoseconds = o.startedAtMonotonicNanoseconds; }},
        {"SNR -21", [](auto& o) { o.signalToNoiseRatioDB = -21; }},
        {"band out of range", [](auto& o) { o.measurements[0].bandwidthOctaves = 9; }},
    };
    for (const auto& row : observations) {
        auto o = observation();
        row.edit(o);
        EXPECT_ROOM_CASE(o.validate(), Error, Case::invalidMeasurement) << row.what;
        AutomaticAmbienceAdaptiveController controller(config());
        // Puts one good candidate in place first. The count still being 1 afterwards shows that
        // evaluate() threw before touching it, unlike a valid but unusable observation, which
        // resets the count to 0.
        controller.evaluate(observation(), baseline(), speakerNode(), {});
        EXPECT_ROOM_CASE(controller.evaluate(o, baseline(), speakerNode(), {}), Error,
                         Case::invalidMeasurement)
            << row.what;
        EXPECT_EQ(controller.consistentObservationCount(), 1) << row.what;
    }
}

// Follows one candidate from the first observation through the applied step to the end of the
// cooldown.
TEST(AutomaticAmbienceAdaptiveController, ConsistentObservationsMoveTheCurveOneBoundedStep) {
    AutomaticAmbienceAdaptiveController controller(config());
    Curve inEffect;
    // Starts highMid 0.2 dB from its -2.5 dB target, so that band arrives within one step while
    // mid, starting at 0, is held back by the limit.
    inEffect.highMidDB = -2.3;
    auto first = controller.evaluate(observation(), baseline(), speakerNode(), inEffect);
    EXPECT_EQ(first.disposition, D::awaitingConsistency);
    EXPECT_EQ(first.consistentObservationCount, 1);
    EXPECT_EQ(first.requiredConsistentObservationCount, 3);
    auto second = controller.evaluate(observation(), baseline(), speakerNode(), inEffect);
    EXPECT_EQ(second.consistentObservationCount, 2);
    const auto end = kStart + 15 * kSecond;
    const auto third =
        controller.evaluate(observation(2.5, end), baseline(), speakerNode(), inEffect);
    // These two stop the test on failure, since the adjustment is dereferenced right after.
    ASSERT_EQ(third.disposition, D::applyBoundedAdjustment);
    ASSERT_TRUE(third.adjustment);
    const auto& adjustment = *third.adjustment;
    // Target +1.4 mid, -2.5 highMid; step 0.5 at most.
    EXPECT_EQ(adjustment.curve, (Curve{0, 0, 0, 0.5, -2.5, 0}));
    // The delta is measured from the curve in effect: -2.5 minus -2.3 gives -0.2. Mid moves 0.5 of
    // its 1.4 dB, and headroom follows the curve actually applied, -0.5, not the final target.
    EXPECT_NEAR(adjustment.delta.highMidDB, -0.2, 1e-12);
    EXPECT_EQ(adjustment.delta.midDB, 0.5);
    EXPECT_EQ(adjustment.headroomGainDB, -0.5);
    EXPECT_EQ(adjustment.crossfadeMilliseconds, 2'000u);
    EXPECT_EQ(adjustment.evidenceWindowCount, 3);
    // Applying uses up the candidate, so the next step needs three new agreeing observations. The
    // cooldown starts at the end time of the observation, 115 s here.
    EXPECT_EQ(third.consistentObservationCount, 0);
    EXPECT_FALSE(controller.pendingTarget());
    EXPECT_EQ(controller.lastAppliedAtMonotonicNanoseconds(), end);

    // One nanosecond before the 300 s are over the controller still cools down, though the
    // remaining time, cut to whole milliseconds, reads 0.
    const auto cooling = controller.evaluate(observation(2.5, end + 300 * kSecond - 1), baseline(),
                                             speakerNode(), adjustment.curve);
    EXPECT_EQ(cooling.disposition, D::coolingDown);
    EXPECT_EQ(cooling.cooldownRemainingMilliseconds, 0u);
    // At exactly 300 s the cooldown is over. Mid is still 0.9 dB short of its target, so this
    // observation opens a new candidate at count 1.
    const auto over = controller.evaluate(observation(2.5, end + 300 * kSecond), baseline(),
                                          speakerNode(), adjustment.curve);
    EXPECT_EQ(over.disposition, D::awaitingConsistency);
    EXPECT_EQ(over.consistentObservationCount, 1);
}

// Each row starts from a candidate with count 1 and changes one thing before the second
// observation. A final count of 2 means the candidate was confirmed, 1 that a new one replaced it,
// and 0 that it was discarded.
TEST(AutomaticAmbienceAdaptiveController, UnusableObservationsDiscardTheCandidate) {
    // The curve the planner derives from the default observation, mid +1.4 and highMid -2.5, for
    // the row that needs a curve in effect almost at the target.
    const auto target =
        AdaptiveAcousticCorrectionPlanner::makeProposal(
            speakerNode(), ListenerOptimizationMode::personal, observation().measurements)
            .curve;
    struct Row {
        const char* what;
        std::function<void(Observation&, std::optional<AuthorizedAdaptiveAcousticCorrection>&,
                           SpeakerNode&, Curve&, Config&)>
            edit;
        D expected;
        std::int64_t count;
    };
    const Row rows[] = {
        {"consistent", [](auto&, auto&, auto&, auto&, auto&) {}, D::awaitingConsistency, 2},
        {"off", [](auto&, auto&, auto&, auto&, auto& c) { c.isEnabled = false; }, D::disabled, 0},
        {"no baseline", [](auto&, auto& b, auto&, auto&, auto&) { b.reset(); },
         D::approvedBaselineRequired, 0},
        {"baseline of another placement",
         [](auto&, auto& b, auto&, auto&, auto&) { b->placementRevision = 6; }, D::contextChanged,
         0},
        {"observed on another route",
         [](auto& o, auto&, auto&, auto&, auto&) { o.routeFingerprint = {1}; }, D::contextChanged,
         0},
        {"14,999.9 ms",
         [](auto& o, auto&, auto&, auto&, auto&) {
             // 14,999,900,000 ns is 14,999.9 ms. Rounding to whole milliseconds would let it pass
             // as 15,000, so this row pins that it counts as too short.
             o.startedAtMonotonicNanoseconds = o.endedAtMonotonicNanoseconds - 14'999'900'000;
         },
         D::observationTooShort, 0},
        {"noisy", [](auto& o, auto&, auto&, auto&, auto&) { o.signalToNoiseRatioDB = 5.9; },
         D::noisyEnvironment, 0},
        {"SNR at the minimum",
         [](auto& o, auto&, auto&, auto&, auto&) { o.signalToNoiseRatioDB = 6; },
         D::awaitingConsistency, 2},
        {"a doubtful band",
         [](auto& o, auto&, auto&, auto&, auto&) { o.measurements[2].confidence = 0.49; },
         D::lowConfidence, 0},
        {"change just below the minimum",
         [&](auto&, auto&, auto&, auto& now, auto&) {
             // Mid is the one band off target, by 0.2499 dB against the 0.25 dB minimum, so no
             // step is worth making and the candidate is dropped too.
             now = target;
             now.midDB -= 0.2499;
         },
         D::noMeaningfulChange, 0},
        {"exactly the tolerance away",
         [](auto& o, auto&, auto&, auto&, auto&) {
             // A 3 dB peak moves the highMid target from -2.5 to -3, exactly the 0.5 dB tolerance,
             // which still agrees.
             o.measurements[static_cast<std::size_t>(Band::highMid)].measuredDeviationDB = 3;
         },
         D::awaitingConsistency, 2},
        {"beyond the tolerance",
         [](auto& o, auto&, auto&, auto&, auto&) {
             // Now the targets differ by 0.51 dB. The observation itself is usable, so it becomes
             // the new candidate with count 1 instead of leaving none.
             o.measurements[static_cast<std::size_t>(Band::highMid)].measuredDeviationDB = 3.01;
         },
         D::awaitingConsistency, 1},
    };
    for (const auto& row : rows) {
        AutomaticAmbienceAdaptiveController controller(config());
        controller.evaluate(observation(), baseline(), speakerNode(), {});
        ASSERT_EQ(controller.consistentObservationCount(), 1);
        auto o = observation();
        std::optional<AuthorizedAdaptiveAcousticCorrection> b = baseline();
        auto node = speakerNode();
        Curve now;
        auto c = config();
        row.edit(o, b, node, now, c);
        // The configuration is swapped after the candidate exists, so the row that turns the
        // feature off shows that the next evaluate() discards a candidate already held.
        controller.configuration = c;
        const auto result = controller.evaluate(o, b, node, now);
        EXPECT_EQ(result.disposition, row.expected) << row.what;
        EXPECT_EQ(controller.consistentObservationCount(), row.count) << row.what;
        // A pending target exists exactly when the count is above zero; the two must change
        // together.
        EXPECT_EQ(controller.pendingTarget().has_value(), row.count > 0) << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
