/*
 * Checks the rules that guard playback through several speakers, from the smallest part to the
 * whole: a gain pair, one speaker's settings, endpoint timing, a room measurement, the full plan,
 * and the gate that decides between playing and muting. The validation tests apply one edit to a
 * copy of a valid value and compare the error that validate throws. Order matters, since a value
 * with two faults must report the earlier one. The plan under test comes from the calibrator
 * itself, fed with fixture context, timings and measurements.
 */
#include "core/surround/distributed_stereo_calibration_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/surround/distributed_audio_safety_gate.hpp"
#include "core/surround/distributed_stereo_audio_error.hpp"
#include "core/surround/distributed_stereo_calibrator.hpp"
#include "tests/core/surround/distributed_stereo_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::speaker;
using Case = DistributedStereoAudioErrorCase;
using Mode = DistributedSpeakerTopologyMode;

// Runs each edit on a fresh copy of valid, then expects the named error or, for nullopt, no
// exception. Value has to be named where valid is a braced list, which gives nothing to deduce it
// from.
template <class Value>
void expectChecks(
    const Value& valid,
    std::initializer_list<std::tuple<const char*, std::function<void(Value&)>, std::optional<Case>>>
        cases) {
    for (const auto& [what, edit, expected] : cases) {
        Value value = valid;
        edit(value);
        if (expected) {
            EXPECT_CASE(value.validate(), DistributedStereoAudioError, *expected) << what;
        } else {
            EXPECT_NO_THROW(value.validate()) << what;
        }
    }
}

TEST(DistributedSpeakerChannelMix, GainRange) {
    using M = DistributedSpeakerChannelMix;
    // Both ends of 0 to 1 are allowed for each gain. nextafter gives the smallest double above 1,
    // so there is no tolerance, and -0.0 passes as it compares equal to 0. NaN is neither below 0
    // nor above 1, so a check for just those two would miss it.
    expectChecks<M>(
        {0.5, 0.5},
        {
            {"0 and 0",
             [](M& m) {
                 m = {0, 0};
             },
             std::nullopt},
            {"1 and 1",
             [](M& m) {
                 m = {1, 1};
             },
             std::nullopt},
            {"-0", [](M& m) { m.leftGain = -0.0; }, std::nullopt},
            {"above 1", [](M& m) { m.rightGain = std::nextafter(1.0, 2.0); },
             Case::invalidCalibrationPlan},
            {"negative", [](M& m) { m.leftGain = -0.001; }, Case::invalidCalibrationPlan},
            {"NaN", [](M& m) { m.rightGain = NAN; }, Case::invalidCalibrationPlan},
            {"infinite", [](M& m) { m.leftGain = INFINITY; }, Case::invalidCalibrationPlan},
        });
}

TEST(DistributedSpeakerAdjustmentJson, GoldenRequiredBandsAndKnownRoles) {
    const DistributedSpeakerAdjustment adjustment{
        speaker(1), true, DistributedSpeakerRole::blended, {0.5, 0.25}, -0.5,
        12.5,       -3,   {{250, 1.5}, {1000, -2}}};
    test::expectGolden(adjustment,
                       R"({"deviceID":{"rawValue":"40000000-0000-0000-0000-000000000001"},
        "audioEnabled":true,"role":"blended","channelMix":{"leftGain":0.5,"rightGain":0.25},
        "stereoPan":-0.5,"additionalDelayMilliseconds":12.5,"digitalGainDB":-3.0,
        "equalizerBands":[{"centerFrequencyHz":250.0,"gainDB":1.5},
                          {"centerFrequencyHz":1000.0,"gainDB":-2.0}]})");
    auto json = json::encode(adjustment);
    json["role"] = "center";
    EXPECT_THROW(json::decode<DistributedSpeakerAdjustment>(json), JsonCodingError);
    json = json::encode(adjustment);
    // The key itself is required. Putting back an empty list below makes the same object decode,
    // so having no bands must be said outright.
    json.erase("equalizerBands");
    EXPECT_THROW(json::decode<DistributedSpeakerAdjustment>(json), JsonCodingError);
    json["equalizerBands"] = Json::array();
    EXPECT_TRUE(json::decode<DistributedSpeakerAdjustment>(json).equalizerBands.empty());

    // Band order counts in equality even when the bands are the same.
    auto reordered = adjustment;
    std::swap(reordered.equalizerBands[0], reordered.equalizerBands[1]);
    EXPECT_NE(reordered, adjustment);
    EXPECT_EQ(json::encode(Mode::experimentalDistributedStereo), "experimentalDistributedStereo");
    EXPECT_EQ(json::encode(DistributedSpeakerRole::displayOnly), "displayOnly");
}

TEST(DistributedAudioEndpointTiming, RouteFirstThenRanges) {
    using T = DistributedAudioEndpointTiming;
    expectChecks<T>(
        test::endpointTiming(speaker(1)),
        {
            {"valid", [](T&) {}, std::nullopt},
            {"bounds",
             [](T& t) {
                 // Edge values pass: 200 ms jitter, 0 decoding, 500 ms output and confidence 1.
                 // Just beyond, 200.1 and 500.5 fail, as does a negative decode time.
                 t.networkJitterMilliseconds = 200;
                 t.decodeMilliseconds = 0;
                 t.outputPresentationLatencyMilliseconds = 500;
                 t.confidence = 1;
             },
             std::nullopt},
            {"wired, out of range too",
             [](T& t) {
                 // Both faults are present and the route is the one reported, so it is checked
                 // before the ranges.
                 t.route = AcousticAudioRouteKind::wired;
                 t.decodeMilliseconds = NAN;
             },
             Case::unsupportedOutputRoute},
            {"jitter 200.1", [](T& t) { t.networkJitterMilliseconds = 200.1; },
             Case::invalidEndpointTiming},
            {"negative decode", [](T& t) { t.decodeMilliseconds = -1; },
             Case::invalidEndpointTiming},
            {"output 500.5", [](T& t) { t.outputPresentationLatencyMilliseconds = 500.5; },
             Case::invalidEndpointTiming},
            {"confidence NaN", [](T& t) { t.confidence = NAN; }, Case::invalidEndpointTiming},
        });
    EXPECT_EQ(test::endpointTiming(speaker(1), 7, 30).processingLatencyMilliseconds(), 37);
}

TEST(RoomAcousticMeasurement, ChecksInOrder) {
    using R = RoomAcousticMeasurement;
    // Faults of the measurement as a whole, including a band count outside 1 to 16, give
    // invalidMeasurement. A bad value in one band or a repeated frequency gives
    // invalidFrequencyBand. The noise floor must lie strictly below the level, as equal values
    // fail.
    expectChecks<R>(
        test::roomMeasurement(1, speaker(1)),
        {
            {"valid", [](R&) {}, std::nullopt},
            {"zero measurement", [](R& r) { r.measurementID = {}; }, Case::invalidMeasurement},
            {"speaker is the microphone", [](R& r) { r.microphoneID = r.speakerID; },
             Case::invalidMeasurement},
            {"captured at 0", [](R& r) { r.capturedAtNanoseconds = 0; }, Case::invalidMeasurement},
            {"NaN reverberation", [](R& r) { r.reverberationTimeSeconds = NAN; },
             Case::invalidMeasurement},
            {"noise floor at the level", [](R& r) { r.noiseFloorDBFS = r.measuredLevelDBFS; },
             Case::invalidMeasurement},
            {"level -121",
             [](R& r) {
                 // The floor moves down as well: -130 stays below -121, so the rule that the floor
                 // lies under the level is not what fails.
                 r.measuredLevelDBFS = -121;
                 r.noiseFloorDBFS = -130;
             },
             Case::invalidMeasurement},
            {"arrival 500.5", [](R& r) { r.directArrivalMilliseconds = 500.5; },
             Case::invalidMeasurement},
            {"no band", [](R& r) { r.frequencyBands.clear(); }, Case::invalidMeasurement},
            {"17 bands",
             [](R& r) {
                 r.frequencyBands.clear();
                 // Frequencies 100 to 116 Hz are distinct and within the band range, so the count
                 // of 17 is the fault.
                 for (int n = 0; n < 17; ++n) r.frequencyBands.push_back({100.0 + n, 0});
             },
             Case::invalidMeasurement},
            {"16 bands",
             [](R& r) {
                 r.frequencyBands.clear();
                 for (int n = 0; n < 16; ++n) r.frequencyBands.push_back({100.0 + n, 0});
             },
             std::nullopt},
            {"1000 Hz twice", [](R& r) { r.frequencyBands[0].centerFrequencyHz = 1000; },
             Case::invalidFrequencyBand},
            {"59.9 Hz", [](R& r) { r.frequencyBands[0].centerFrequencyHz = 59.9; },
             Case::invalidFrequencyBand},
            {"40.5 dB", [](R& r) { r.frequencyBands[1].relativeResponseDB = 40.5; },
             Case::invalidFrequencyBand},
            {"-40 dB and 18000 Hz",
             [](R& r) {
                 r.frequencyBands[1] = {18000, -40};
             },
             std::nullopt},
        });
}

// High-quality mode plays only through the first and last of the four devices, so measurements for
// speakers 1 and 4 are enough. The plan still holds an adjustment for each of the four, with the
// two in the middle silent.
DistributedStereoCalibrationPlan fourDeviceHighQualityPlan() {
    return DistributedStereoCalibrator::makePlan(
        test::calibrationContext(4), test::endpointTimings(4),
        std::vector{test::roomMeasurement(1, speaker(1)), test::roomMeasurement(2, speaker(4))},
        Mode::highQualityStereo);
}

TEST(DistributedStereoCalibrationPlan, ChecksInOrder) {
    using P = DistributedStereoCalibrationPlan;
    const auto valid = fourDeviceHighQualityPlan();
    // The edits below count on this shape: adjustments 0 and 3 play, 1 and 2 are silent. With
    // another shape they would test something else, so the test stops here.
    ASSERT_EQ(valid.activeSpeakerIDs, (std::vector{speaker(1), speaker(4)}));
    ASSERT_FALSE(valid.adjustments[1].audioEnabled);
    // Active speakers must be the two ends, in order, for this mode, and the adjustments must
    // match the context's speakers one for one in the same order. Digital gain may lower the level
    // but not raise it: -15 dB passes and 0.1 dB fails.
    for (const auto& [what, edit, expected] : std::initializer_list<
             std::tuple<const char*, std::function<void(P&)>, std::optional<Case>>>{
             {"valid", [](P&) {}, std::nullopt},
             {"every speaker active",
              [](P& p) { p.activeSpeakerIDs = p.context.orderedSpeakerIDs; },
              Case::invalidCalibrationPlan},
             {"ends swapped", [](P& p) { std::swap(p.activeSpeakerIDs[0], p.activeSpeakerIDs[1]); },
              Case::invalidCalibrationPlan},
             {"adjustments out of order",
              [](P& p) { std::swap(p.adjustments[0], p.adjustments[3]); },
              Case::invalidCalibrationPlan},
             {"an adjustment short", [](P& p) { p.adjustments.pop_back(); },
              Case::invalidCalibrationPlan},
             {"target 1000", [](P& p) { p.targetPlayoutLatencyMilliseconds = 1000; }, std::nullopt},
             {"target 1000.1", [](P& p) { p.targetPlayoutLatencyMilliseconds = 1000.1; },
              Case::invalidCalibrationPlan},
             {"confidence 1.01", [](P& p) { p.confidence = 1.01; }, Case::invalidCalibrationPlan},
             {"microphone allowed", [](P& p) { p.microphoneMustBeInactiveDuringPlayback = false; },
              Case::invalidCalibrationPlan},
             {"gain above 1", [](P& p) { p.adjustments[0].channelMix.leftGain = 1.5; },
              Case::invalidCalibrationPlan},
             {"pan beyond 1", [](P& p) { p.adjustments[0].stereoPan = -1.001; },
              Case::invalidCalibrationPlan},
             {"delay 500.1", [](P& p) { p.adjustments[0].additionalDelayMilliseconds = 500.1; },
              Case::invalidCalibrationPlan},
             {"boost", [](P& p) { p.adjustments[0].digitalGainDB = 0.1; },
              Case::invalidCalibrationPlan},
             {"gain -15", [](P& p) { p.adjustments[0].digitalGainDB = -15; }, std::nullopt},
             {"playing in silence",
              [](P& p) {
                  // Gains of 0 and 0 are valid as a mix alone, but not for a speaker whose audio
                  // is enabled.
                  p.adjustments[0].channelMix = {0, 0};
              },
              Case::invalidCalibrationPlan},
             {"playing as display only",
              [](P& p) { p.adjustments[3].role = DistributedSpeakerRole::displayOnly; },
              Case::invalidCalibrationPlan},
             {"silent with a band",
              [](P& p) {
                  // Even a band with 0 dB of gain is refused: a silent speaker's list must be
                  // empty.
                  p.adjustments[1].equalizerBands = {{1000, 0}};
              },
              Case::invalidCalibrationPlan},
             {"silent but enabled", [](P& p) { p.adjustments[2].audioEnabled = true; },
              Case::invalidCalibrationPlan},
             {"band boost 3.5",
              [](P& p) {
                  p.adjustments[0].equalizerBands = {{1000, 3.5}};
              },
              Case::invalidCalibrationPlan},
             {"equal band frequencies",
              [](P& p) {
                  // A repeated frequency passes here, though RoomAcousticMeasurement refuses one.
                  p.adjustments[0].equalizerBands = {{1000, 1}, {1000, -6}};
              },
              std::nullopt},
         }) {
        auto plan = valid;
        edit(plan);
        if (expected) {
            EXPECT_CASE(plan.validate(), DistributedStereoAudioError, *expected) << what;
        } else {
            EXPECT_NO_THROW(plan.validate()) << what;
        }
    }
    auto expired = valid;
    // Expiry equal to creation leaves no lifetime. The error arrives as the context's own type,
    // not as invalidCalibrationPlan.
    expired.context.expiresAtUnixMilliseconds = expired.context.createdAtUnixMilliseconds;
    EXPECT_CASE(expired.validate(), DistributedAudioCalibrationContextError,
                DistributedAudioCalibrationContextErrorCase::invalidLifetime);
    EXPECT_EQ(decodeJsonText<DistributedStereoCalibrationPlan>(encodeJsonText(valid)), valid);
}

TEST(DistributedAudioSafetyGate, ReasonsInOrderThenPacketAge) {
    using Decision = DistributedAudioPlaybackDecision;
    using Reason = DistributedAudioMuteReason;
    const Decision play{Decision::Play{}};
    const auto mute = [](Reason reason) { return Decision{Decision::Mute{reason}}; };
    // The gate reports the first reason in a fixed order: approval, microphone, route, then packet
    // age. The first row fails in all four ways and names approval; the second has microphone and
    // route at fault and names the microphone. An age from 0 to 50 plays, both ends included,
    // while a negative one or NaN is muted as stale instead of being taken for fresh.
    const struct {
        bool microphone;
        bool routeMatches;
        bool approved;
        double age;
        Decision expected;
    } cases[] = {
        {true, false, false, NAN, mute(Reason::calibrationNotApproved)},
        {true, false, true, 0, mute(Reason::microphoneActive)},
        {false, false, true, 0, mute(Reason::outputRouteChanged)},
        {false, true, true, 50, play},
        {false, true, true, -0.0, play},
        {false, true, true, 50.01, mute(Reason::staleAudioPacket)},
        {false, true, true, -0.01, mute(Reason::staleAudioPacket)},
        {false, true, true, NAN, mute(Reason::staleAudioPacket)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            DistributedAudioSafetyGate::decide(c.microphone, c.routeMatches, c.approved, c.age),
            c.expected)
            << c.microphone << c.routeMatches << c.approved << " " << c.age;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
