/*
 * Exercises the planner that turns per-band room measurements into an equalizer proposal for one
 * speaker. The tests go from the inside out: a single band decision first, then a whole proposal
 * with its input checks, the curve's derived values, the proposal's own validate, and finally the
 * path from a measurement report. The builders supply a valid speaker and a dip that is clean
 * enough to lift, and the rows change one aspect at a time or stack faults to show which is
 * reported first.
 */
#include "core/room/adaptive_acoustic_correction_planner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/room/room_acoustic_measurement_protocol_error.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/room/room_test_values.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Band = MaterialFrequencyBand;
using Class = AcousticResponseClassification;
using Reason = AcousticCorrectionSuppressionReason;
using Case = AdaptiveAcousticCorrectionErrorCase;
using Error = AdaptiveAcousticCorrectionError;
namespace Planner = AdaptiveAcousticCorrectionPlanner;

// The two parameters are the values the decisions depend on below: the highest lift the device
// allows and the lowest frequency at which it is reliable.
SpeakerAcousticCapabilities capabilities(double safeGainDB = 3, double lowerHz = 60) {
    return {
        lowerHz, 18000, 3, safeGainDB, std::nullopt, false, SpeakerCapabilityEvidence::measured};
}

// A 4 dB dip with full confidence, one octave wide, few early reflections and a resolved direct
// path, so nothing stands against a lift unless a row adds it.
AcousticBandResponseMeasurement dip(Band band = Band::mid, double deviation = -4) {
    return {band, deviation, 1, 1, 0.2, true};
}

// Matches the speaker that the shared room request and report are made for. Changing
// placementRevision from 7 would break the last test, which expects a match at 7 and
// contextChanged at 8.
SpeakerNode speakerNode() {
    SpeakerNode node;
    node.id = test::roomUuid("51000000-0000-4000-8000-000000000001");
    node.deviceID = test::kRoomSpeaker;
    node.deviceModelIdentifier = "iPad13,4";
    node.placementRevision = 7;
    node.routeFingerprint = Bytes{0xFE, 0xED};
    node.capabilities = capabilities();
    return node;
}

const Uuid kRevision = test::roomUuid("8E000000-0000-4000-8000-000000000001");
// Passed to makeProposal in place of its default revision source, so that the revision of a
// proposal is known in advance.
Uuid fixedRevision() {
    return kRevision;
}

TEST(AdaptiveAcousticCorrectionPlanner, BandDecisionsInTheirOrder) {
    struct Row {
        const char* what;
        AcousticBandResponseMeasurement measurement;
        SpeakerAcousticCapabilities capabilities;
        Class classification;
        double gain;
        std::vector<Reason> reasons;
    };
    // Takes std::function and not a template parameter, so the generic lambdas in the rows get a
    // fixed argument type.
    auto with = [](std::function<void(AcousticBandResponseMeasurement&)> edit) {
        auto m = dip();
        edit(m);
        return m;
    };
    // Confidence comes first, then the sign and size of the deviation, then the reasons against
    // lifting a dip. A cut is weighted by confidence and stops at -10 dB: +6 dB at confidence 0.5
    // gives -3, and +12 dB at full confidence gives -10. A lift is much more careful, as a 4 dB
    // dip gets only 1.4 dB, or 1 dB plus deviceBoostLimit where the device allows no more. A safe
    // gain of exactly 1.4 limits nothing, so no reason is recorded.
    const Row rows[] = {
        {"confidence 0.49 on a +20 dB peak",
         with([](auto& m) {
             // A peak this large would call for a strong cut, so a gain of 0 shows that low
             // confidence ends the decision before the deviation is looked at.
             m.measuredDeviationDB = 20;
             m.confidence = 0.49;
         }),
         capabilities(),
         Class::unreliable,
         0,
         {Reason::lowConfidence}},
        {"confidence 0.5 is judged",
         with([](auto& m) {
             m.measuredDeviationDB = 6;
             m.confidence = 0.5;
         }),
         capabilities(),
         Class::roomPeak,
         -3,
         {}},
        {"+12 dB peak",
         with([](auto& m) { m.measuredDeviationDB = 12; }),
         capabilities(),
         Class::roomPeak,
         -10,
         {}},
        {"+0.5 dB",
         with([](auto& m) { m.measuredDeviationDB = 0.5; }),
         capabilities(),
         Class::neutral,
         0,
         {}},
        {"-0.5 dB",
         with([](auto& m) { m.measuredDeviationDB = -0.5; }),
         capabilities(),
         Class::neutral,
         0,
         {}},
        {"-8 dB",
         with([](auto& m) { m.measuredDeviationDB = -8; }),
         capabilities(),
         Class::deepNull,
         0,
         {Reason::deepNull}},
        {"clean -4 dB dip", dip(), capabilities(), Class::shallowDip, 1.4, {}},
        {"safe gain 1 dB",
         dip(),
         capabilities(1),
         Class::shallowDip,
         1,
         {Reason::deviceBoostLimit}},
        {"safe gain 1.4 dB", dip(), capabilities(1.4), Class::shallowDip, 1.4, {}},
        {"bandwidth 0.35 and reflections 0.55 still lift",
         with([](auto& m) {
             // Both values sit on their limits, which still count as acceptable; 0.34 and 0.56 in
             // the rows below do not.
             m.bandwidthOctaves = 0.35;
             m.earlyReflectionRatio = 0.55;
         }),
         capabilities(),
         Class::shallowDip,
         1.4,
         {}},
        {"unresolved first of all",
         with([](auto& m) {
             // Three reasons against a lift apply here, yet one is reported: the search stops at
             // the first, and the direct path is asked about before the rest. The classification
             // stays shallowDip, since only the gain is suppressed.
             m.directPathResolved = false;
             m.bandwidthOctaves = 0.1;
             m.earlyReflectionRatio = 0.9;
         }),
         capabilities(),
         Class::shallowDip,
         0,
         {Reason::unresolvedDirectPath}},
        {"narrow before reflections",
         with([](auto& m) {
             // Just under the 0.35 octaves that still pass. The reflection ratio of 0.9 would be
             // refused too, but bandwidth is judged earlier.
             m.bandwidthOctaves = 0.34;
             m.earlyReflectionRatio = 0.9;
         }),
         capabilities(),
         Class::shallowDip,
         0,
         {Reason::narrowCancellation}},
        {"reflections before range",
         with([](auto& m) {
             // The sub-bass centre lies below this speaker's 60 Hz, as the next row shows, so the
             // reported reason proves that reflections are judged before the range.
             m.band = Band::subBass;
             m.earlyReflectionRatio = 0.56;
         }),
         capabilities(),
         Class::shallowDip,
         0,
         {Reason::strongEarlyReflection}},
        {"sub-bass centre below 60 Hz",
         dip(Band::subBass),
         capabilities(),
         Class::shallowDip,
         0,
         {Reason::outsideReliableDeviceRange}},
        {"centre on the lower bound is inside",
         dip(Band::mid),
         capabilities(3, 1000),
         Class::shallowDip,
         1.4,
         {}},
    };
    for (const auto& row : rows) {
        const auto d = Planner::decision(row.measurement, row.capabilities);
        EXPECT_EQ(d.band, row.measurement.band) << row.what;
        EXPECT_EQ(d.classification, row.classification) << row.what;
        // The gain is computed and needs a small tolerance; the measured deviation is carried over
        // unchanged and is compared exactly.
        EXPECT_NEAR(d.correctionGainDB, row.gain, 1e-12) << row.what;
        EXPECT_EQ(d.suppressionReasons, row.reasons) << row.what;
        EXPECT_EQ(d.measuredDeviationDB, row.measurement.measuredDeviationDB) << row.what;
    }
}

TEST(AdaptiveAcousticCorrectionPlanner, ProposalsKeepBandOrderAndRefuseBadInput) {
    const AcousticBandResponseMeasurement high{Band::high, 6, 1, 1, 0.2, true};
    const AcousticBandResponseMeasurement subBass{Band::subBass, 0, 1, 1, 0.2, true};
    // Deliberately out of band order, so that the proposal has to sort the measurements itself.
    const std::vector<AcousticBandResponseMeasurement> given{high, subBass};
    const auto proposal =
        Planner::makeProposal(speakerNode(), ListenerOptimizationMode::sofa, given, fixedRevision);
    EXPECT_EQ(proposal.measurements, (std::vector{subBass, high}));
    // There is one decision for each band, however few were measured.
    ASSERT_EQ(proposal.decisions.size(), 6u);
    for (auto band : allCases<Band>()) {
        // Works because a band's enumerator value is also its index in decisions; inserting or
        // reordering bands has to keep the two in step.
        const auto& d = proposal.decisions[static_cast<std::size_t>(band)];
        EXPECT_EQ(d.band, band);
        // An unmeasured band is treated like one with too little confidence: zero deviation, zero
        // gain and the reason lowConfidence, so it leaves the sound alone.
        if (band != Band::high && band != Band::subBass) {
            EXPECT_EQ(d, (AcousticBandCorrectionDecision{
                             band, Class::unreliable, 0, 0, {Reason::lowConfidence}}));
        }
    }
    // The gains run from subBass to high. The +6 dB peak in the high band at full confidence
    // becomes -6 in the last place; the measured 0 dB sub-bass needs no change.
    EXPECT_EQ(proposal.curve, (AdaptiveAcousticCorrectionCurve{0, 0, 0, 0, 0, -6}));
    EXPECT_EQ(proposal.revision, kRevision);
    // A fresh proposal always waits for the user. The validate test below shows that flipping
    // either flag makes it invalid.
    EXPECT_TRUE(proposal.requiresUserApproval);
    EXPECT_FALSE(proposal.automaticApplicationAllowed);
    EXPECT_NO_THROW(proposal.validate());

    // Having measured nothing is not an error; it leads to a flat curve.
    const auto none =
        Planner::makeProposal(speakerNode(), ListenerOptimizationMode::room, {}, fixedRevision);
    EXPECT_TRUE(none.measurements.empty());
    EXPECT_EQ(none.curve, AdaptiveAcousticCorrectionCurve::flat());

    struct Row {
        const char* what;
        std::function<void(SpeakerNode&, std::vector<AcousticBandResponseMeasurement>&)> edit;
        std::optional<Case> expected;
    };
    const Row rows[] = {
        {"±40 dB, 0.05 and 8 octaves pass",
         [](auto&, auto& m) {
             // Touches both ends of both ranges in one go. The entries use different bands because
             // a repeated band is an error in itself.
             m = {{Band::bass, 40, 0.05, 1, 0, true}, {Band::mid, -40, 8, 1, 0, true}};
         },
         std::nullopt},
        {"40.000001 dB",
         [](auto&, auto& m) {
             m = {{Band::bass, 40.000001, 1, 1, 0, true}};
         },
         Case::invalidMeasurement},
        {"8.000001 octaves",
         [](auto&, auto& m) {
             m = {{Band::bass, 1, 8.000001, 1, 0, true}};
         },
         Case::invalidMeasurement},
        {"NaN confidence",
         [](auto&, auto& m) {
             // Confidence NaN has to be refused as input; slipping past the comparisons, it would
             // spread into the computed gain.
             m = {{Band::bass, 1, 1, NAN, 0, true}};
         },
         Case::invalidMeasurement},
        {"same band twice",
         [](auto&, auto& m) {
             m = {dip(), dip()};
         },
         Case::duplicateBand},
        {"same band twice, second out of range",
         [](auto&, auto& m) {
             // The list has two faults, a repeated band and a deviation of -41 dB. The range error
             // is expected, so the second entry's values are judged before its repetition is
             // reported.
             m = {dip(), dip(Band::mid, -41)};
         },
         Case::invalidMeasurement},
        {"zero speaker", [](auto& s, auto&) { s.deviceID = {}; }, Case::invalidContext},
        {"fingerprint 128", [](auto& s, auto&) { s.routeFingerprint = Bytes(128, 1); },
         std::nullopt},
        {"fingerprint 129", [](auto& s, auto&) { s.routeFingerprint = Bytes(129, 1); },
         Case::invalidContext},
        {"fingerprint empty", [](auto& s, auto&) { s.routeFingerprint.clear(); },
         Case::invalidContext},
    };
    for (const auto& row : rows) {
        // A new node and a list with one good measurement for each row, so rows that edit only the
        // speaker still have valid measurements.
        auto node = speakerNode();
        std::vector<AcousticBandResponseMeasurement> measurements{dip()};
        row.edit(node, measurements);
        // Leaves out the revision argument, so the default source is used; only throwing or not
        // matters here. The captures are references, so the call sees the row's edits.
        auto make = [&] {
            return Planner::makeProposal(node, ListenerOptimizationMode::personal, measurements);
        };
        if (row.expected) {
            EXPECT_ROOM_CASE(make(), Error, *row.expected) << row.what;
        } else {
            EXPECT_NO_THROW(make()) << row.what;
        }
    }
    // Two faults again: an upper limit of 50 Hz lies below the lower one of 60, and the speaker id
    // is zero. The capabilities are validated first and throw a different exception type, so a
    // caller that catches only the planner's own error will miss it.
    auto badCapabilities = speakerNode();
    badCapabilities.capabilities.upperReliableFrequencyHz = 50;
    badCapabilities.deviceID = {};
    EXPECT_ROOM_CASE(Planner::makeProposal(badCapabilities, ListenerOptimizationMode::personal, {}),
                     AdaptiveAcousticSpaceValidationError,
                     AdaptiveAcousticSpaceValidationErrorCase::invalidCapabilities);
}

TEST(AdaptiveAcousticCorrectionPlanner, CurveProjectionHeadroomAndCentres) {
    // Six bands are folded into five. Sub-bass -10 and bass 0 merge into -3.5, and the other four
    // gains carry over as they are. The headroom is the negated highest lift, here 1.4 dB, so that
    // the boosted band does not exceed the original level.
    const AdaptiveAcousticCorrectionCurve curve{-10, 0, 1.4, 0, -2, 0.5};
    EXPECT_EQ(curve.legacyFiveBandProjection(), (SpeakerEqualizerSettings{-3.5, 1.4, 0, -2, 0.5}));
    EXPECT_EQ(curve.headroomGainDB(), -1.4);
    // Writing through the band index has to reach the named field. The same -10 dB in bass gives
    // -6 after merging, against -3.5 from sub-bass, so the two bands do not count equally.
    AdaptiveAcousticCorrectionCurve deepBass;
    deepBass[Band::bass] = -10;
    EXPECT_EQ(deepBass.bassDB, -10);
    EXPECT_EQ(deepBass.legacyFiveBandProjection().bass80HzDB, -6);

    const auto flat = AdaptiveAcousticCorrectionCurve::flat();
    EXPECT_EQ(flat.legacyFiveBandProjection(), SpeakerEqualizerSettings{});
    EXPECT_EQ(flat.headroomGainDB(), 0);
    // Comparison with 0 cannot tell 0.0 from -0.0, so the sign bit is tested separately. A curve
    // without lifts yields a negated zero, and the all-negative curve below yields the same, not a
    // positive gain.
    EXPECT_TRUE(std::signbit(flat.headroomGainDB()));
    EXPECT_TRUE(
        std::signbit(AdaptiveAcousticCorrectionCurve{-1, -2, -3, -1, -1, -1}.headroomGainDB()));

    // Geometric centres from the edges, never a rounded table value.
    EXPECT_EQ(centerFrequencyHz(Band::highMid), std::sqrt(2000.0 * 6000.0));
    // The square root of 12,000,000 is about 3464.1016, so exact comparison tells the computed
    // centre from its two-decimal rounding.
    EXPECT_NE(centerFrequencyHz(Band::highMid), 3464.10);
    EXPECT_EQ(centerFrequencyHz(Band::mid), 1000);
}

TEST(AdaptiveAcousticCorrectionPlanner, ValidateRefusesWhatThePlannerWouldNotBuild) {
    // Only the mid band is measured, so measurements has one entry while decisions still has six;
    // the indexes in the rows below refer to that full list.
    const auto valid = Planner::makeProposal(speakerNode(), ListenerOptimizationMode::personal,
                                             std::vector{dip()}, fixedRevision);
    struct Row {
        const char* what;
        std::function<void(AdaptiveAcousticCorrectionProposal&)> edit;
        std::optional<Case> expected;
    };
    // A bad measurement value keeps its own error case, while faults in the decisions or the
    // speaker data give invalidContext. Renaming decision 5 to mid keeps the count at six but
    // leaves the high band without a decision, so the count alone is not enough.
    const Row rows[] = {
        {"as built", [](auto&) {}, std::nullopt},
        {"zero speaker", [](auto& p) { p.speakerDeviceID = {}; }, Case::invalidContext},
        {"placement 0", [](auto& p) { p.placementRevision = 0; }, Case::invalidContext},
        {"fingerprint 129", [](auto& p) { p.routeFingerprint = Bytes(129, 1); },
         Case::invalidContext},
        {"fingerprint empty", [](auto& p) { p.routeFingerprint.clear(); }, Case::invalidContext},
        {"no approval", [](auto& p) { p.requiresUserApproval = false; }, Case::invalidContext},
        {"automatic", [](auto& p) { p.automaticApplicationAllowed = true; }, Case::invalidContext},
        {"repeated measurement band", [](auto& p) { p.measurements.push_back(dip()); },
         Case::invalidContext},
        {"five decisions", [](auto& p) { p.decisions.pop_back(); }, Case::invalidContext},
        {"repeated decision band", [](auto& p) { p.decisions[5].band = Band::mid; },
         Case::invalidContext},
        {"measurement out of range", [](auto& p) { p.measurements[0].confidence = 2; },
         Case::invalidMeasurement},
        {"gain -10.5", [](auto& p) { p.decisions[1].correctionGainDB = -10.5; },
         Case::invalidContext},
        {"gain +3.5", [](auto& p) { p.decisions[1].correctionGainDB = 3.5; }, Case::invalidContext},
        {"gain -10 and +3 pass",
         [](auto& p) {
             // The gain limits are inclusive at both ends; the two rows above go past them by half
             // a decibel.
             p.decisions[1].correctionGainDB = -10;
             p.decisions[2].correctionGainDB = 3;
         },
         std::nullopt},
        {"deviation NaN", [](auto& p) { p.decisions[0].measuredDeviationDB = NAN; },
         Case::invalidContext},
    };
    for (const auto& row : rows) {
        auto proposal = valid;
        row.edit(proposal);
        if (row.expected) {
            EXPECT_ROOM_CASE(proposal.validate(), Error, *row.expected) << row.what;
        } else {
            EXPECT_NO_THROW(proposal.validate()) << row.what;
        }
    }
    // The wire form keeps every field, reasons as case names.
    EXPECT_EQ(decodeJsonText<AdaptiveAcousticCorrectionProposal>(encodeJsonText(valid)), valid);
    // Band and classification are written by name as well, so renaming an enumerator would change
    // the stored form.
    test::expectGolden(
        AcousticBandCorrectionDecision{
            Band::lowMid, Class::shallowDip, -4, 1.4, {Reason::deviceBoostLimit}},
        R"({"band":"lowMid","classification":"shallowDip","measuredDeviationDB":-4.0,
                           "correctionGainDB":1.4,"suppressionReasons":["deviceBoostLimit"]})");
}

TEST(AdaptiveAcousticCorrectionPlanner, ReportsBecomeProposalsOnlyForTheSameSpeaker) {
    // This overload takes the report together with the request it answers and the speaker as it is
    // now, and checks that they belong together before planning.
    const auto request = test::validRoomRequest();
    const auto report = test::validRoomReport(request);
    const auto proposal = Planner::makeProposal(speakerNode(), report, request, fixedRevision);
    EXPECT_EQ(proposal.measurements.size(), 6u);
    EXPECT_EQ(proposal.optimizationMode, request.optimizationMode);

    // A higher placement revision means that the measurement no longer describes this placement,
    // so the report is refused even though its values are fine.
    auto moved = speakerNode();
    moved.placementRevision = 8;
    EXPECT_ROOM_CASE(Planner::makeProposal(moved, report, request), Error, Case::contextChanged);
    // A plain measurement list may leave bands out, as shown above, but a report has to cover them
    // all. The error is the measurement protocol's and not the planner's.
    auto fiveBands = report;
    fiveBands.bandMeasurements.pop_back();
    EXPECT_ROOM_CASE(Planner::makeProposal(speakerNode(), fiveBands, request),
                     RoomAcousticMeasurementProtocolError,
                     RoomAcousticMeasurementProtocolErrorCase::incompleteFrequencyResponse);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
