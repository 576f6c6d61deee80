/*
 * Checks how a material profile becomes the gains that are played, and how two such results are
 * blended. compose() validates its inputs, scales the profile's curve by strength, then lowers
 * each band for playback level, room and device, noting a reason for each step that applied. The
 * resulting curve yields a five-band projection and a headroom gain covering the larger boost of
 * the two. A transition plan takes two compositions and reserves headroom for the larger one
 * throughout.
 */
#include "core/skin/material_skin_dsp_composer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "core/skin/material_acoustic_profile_catalog.hpp"
#include "core/skin/material_skin_transition_plan.hpp"
#include "core/skin/material_speaker_skin_error.hpp"
#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using enum MaterialSuppressionReason;
using enum MaterialFrequencyBand;
using Reasons = std::vector<MaterialSuppressionReason>;
using MaterialSkinDSPComposer::compose;
using MaterialSkinDSPComposer::dynamicLevelFactor;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Returns the catalogue's profile by const reference; tests that need different numbers copy it
// before editing.
const MaterialAcousticProfile& ebony() {
    return MaterialAcousticProfileCatalog::profile(MaterialSpeakerSkinID::blackEbony);
}

// The fixture shared by many tests: a neutral room, and a device reliable from 100 to 14,000 Hz
// with 1 dB of gain. The profile's boosts stay below 1 dB here, so the gain limit does not
// interfere and only level, strength and the range matter.
MaterialDSPComposition ebonyAt(double level, MaterialCharacterStrengthPreset strength =
                                                 MaterialCharacterStrengthPreset::standard) {
    return compose(ebony(), strength, MaterialRoomAllowance::neutral(),
                   MaterialDeviceAllowance::conservative(), level);
}

// Runs compose() for its validation alone and returns the error case, or nullopt when it succeeds.
// Strength and level are fixed, so only the three arguments can decide the answer.
std::optional<MaterialSpeakerSkinErrorCase> composeFailure(const MaterialAcousticProfile& profile,
                                                           const MaterialRoomAllowance& room,
                                                           const MaterialDeviceAllowance& device) {
    try {
        (void)compose(profile, MaterialCharacterStrengthPreset::standard, room, device, -30);
    } catch (const MaterialSpeakerSkinError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(MaterialSkinDSPComposer, LevelFactorFallsFromMinusFortyToZero) {
    // The factor is two straight lines: from 1 at -40 to 0.75 at -20, then down to 0.45 at 0. At
    // -30 that is 1 - 10 × 0.0125 = 0.875, and at -10 it is 0.75 - 10 × 0.015 = 0.6. A level that
    // is not finite gets the most cautious factor, even negative infinity.
    const std::pair<double, double> rows[] = {
        {-120, 1},         {-40, 1},           {-30, 0.875},       {-20, 0.75},
        {-10, 0.6},        {0, 0.45},          {6, 0.45},          {kNaN, 0.45},
        {kInfinity, 0.45}, {-kInfinity, 0.45}, {-39.95, 0.999375}, {-39.9, 0.99875},
    };
    for (const auto& [level, factor] : rows) {
        EXPECT_DOUBLE_EQ(dynamicLevelFactor(level), factor) << level;
    }
}

TEST(MaterialSkinDSPComposer, EbonyAtMinusFiftyLosesOnlyTheSubBass) {
    const auto composition = ebonyAt(-50);
    EXPECT_EQ(composition.skinID, MaterialSpeakerSkinID::blackEbony);
    // Standard strength halves the profile, and this requested curve is recorded before level,
    // room and device act, so it still shows the 0.4 dB sub-bass.
    EXPECT_EQ(composition.requestedCurve, (MaterialBandCurve{0.4, 0.6, 0.1, 0, -0.175, -0.3}));
    EXPECT_EQ(composition.effectiveMaterialCurve,
              (MaterialBandCurve{0, 0.6, 0.1, 0, -0.175, -0.3}));
    EXPECT_EQ(composition.dynamicLevelFactor, 1);
    // There is one decision per band in band order, even for a band that asks for nothing, so
    // other tests index this list by band number.
    const std::vector<MaterialBandDecision> decisions = {
        {subBass, 0.4, 0, {outsideReliableDeviceRange}},
        {bass, 0.6, 0.6, {}},
        {lowMid, 0.1, 0.1, {}},
        {mid, 0, 0, {}},
        {highMid, -0.175, -0.175, {}},
        {high, -0.3, -0.3, {}},
    };
    EXPECT_EQ(composition.decisions, decisions);
    // The projection is made from the effective curve: 0.35 × 0 + 0.65 × 0.6 = 0.39. Using the
    // requested sub-bass of 0.4 would give 0.53.
    EXPECT_DOUBLE_EQ(composition.legacyFiveBandProjection.bass80HzDB, 0.39);
    EXPECT_EQ(composition.globalHeadroomGainDB, -0.6) << "the 0.6 dB bass, above the 0.39 dB 80 Hz";
    EXPECT_FALSE(composition.roomCalibrationApplied);
}

TEST(MaterialSkinDSPComposer, EbonyAtMinusTenIsHeldBackInEveryRequestedBand) {
    const auto composition = ebonyAt(-10);
    EXPECT_DOUBLE_EQ(composition.dynamicLevelFactor, 0.6);
    // Reasons are listed in the order the rules act, so the level comes before the device range.
    // The sub-bass keeps both although the range alone would already take it to 0.
    const Reasons expected[] = {{highPlaybackLevel, outsideReliableDeviceRange},
                                {highPlaybackLevel},
                                {highPlaybackLevel},
                                {},  // mid asks for nothing
                                {highPlaybackLevel},
                                {highPlaybackLevel}};
    for (std::size_t band = 0; band < 6; ++band) {
        EXPECT_EQ(composition.decisions[band].suppressionReasons, expected[band]) << band;
    }
    // The factor multiplies the requested gain: 0.6 × 0.6 = 0.36 dB of bass and -0.3 × 0.6 = -0.18
    // dB of high.
    EXPECT_DOUBLE_EQ(composition.effectiveMaterialCurve.bassDB, 0.36);
    EXPECT_DOUBLE_EQ(composition.effectiveMaterialCurve.highDB, -0.18) << "cuts scale too";
}

TEST(MaterialSkinDSPComposer, ReportsTheLevelOnlyBelowTheFullFactor) {
    // The factor here is slightly below 1 and still applies to the gains, but it is too close to
    // full to be worth reporting. The cut-off for the reason lies between 0.99875 and 0.999375.
    const auto nearlyFull = ebonyAt(-39.95);
    EXPECT_DOUBLE_EQ(nearlyFull.dynamicLevelFactor, 0.999375);
    for (const auto& decision : nearlyFull.decisions) {
        // Only the level reason is counted, because the sub-bass still carries its device range
        // reason.
        EXPECT_EQ(std::count(decision.suppressionReasons.begin(), decision.suppressionReasons.end(),
                             highPlaybackLevel),
                  0)
            << caseName(decision.band);
    }
    const auto held = ebonyAt(-39.9);
    EXPECT_DOUBLE_EQ(held.dynamicLevelFactor, 0.99875);
    // The bass is used because it lies inside the device's range and within its gain limit, so the
    // level is its only possible reason.
    EXPECT_EQ(held.decisions[1].suppressionReasons, Reasons{highPlaybackLevel});
}

TEST(MaterialSkinDSPComposer, AnUnreadableOrOverloudLevelComposesAsZeroDBFS) {
    const auto atZero = ebonyAt(0);
    EXPECT_EQ(atZero.dynamicLevelFactor, 0.45);
    for (double level : {kNaN, kInfinity, -kInfinity, 6.0}) {
        // The whole composition is compared, not just the factor, so no trace of the unreadable
        // level may reach the result; a stored NaN would break the equality.
        EXPECT_EQ(ebonyAt(level), atZero) << level;
    }
    // Levels below -40 share the factor 1, so a far lower reading changes nothing.
    EXPECT_EQ(ebonyAt(-500), ebonyAt(-120));
}

TEST(MaterialSkinDSPComposer, ReferenceStrengthAddsNothing) {
    const auto composition = ebonyAt(-10, MaterialCharacterStrengthPreset::reference);
    EXPECT_TRUE(composition.requestedCurve.isNeutral());
    EXPECT_TRUE(composition.effectiveMaterialCurve.isNeutral());
    EXPECT_TRUE(composition.legacyFiveBandProjection.isFlat());
    EXPECT_EQ(composition.globalHeadroomGainDB, 0);
    // Reference strength replaces the other reasons: even at -10, where the level would hold bands
    // back, and for the sub-bass outside the device's range, it is the only one given. The mid
    // band gets it too, though its reasons are empty at other strengths.
    for (const auto& decision : composition.decisions) {
        EXPECT_EQ(decision.suppressionReasons, Reasons{referenceStrength})
            << caseName(decision.band);
    }
}

// A profile asking for `gain` in every band at full strength, on a device
// that takes 3 dB anywhere and at a quiet level: only the room rule under
// test holds it back.
struct RoomCase {
    const char* what;
    double gain;
    // Applied to the mid band alone; the other bands keep the neutral room.
    MaterialRoomBandCondition condition;
    double effective;
    Reasons reasons;
    // Rows that test only the room leave this out. The range takes in the centre of each band and
    // 3 dB is the largest gain a valid device may have.
    MaterialDeviceAllowance device{20, 24'000, 3, 3, true};
};

TEST(MaterialSkinDSPComposer, RoomAndDeviceRulesActOnBoostsInOrder) {
    // A boost in a null is removed when the null is flagged, whatever the confidence, or when the
    // deviation is -8 dB or lower with confidence of at least 0.5. Excess takes away a share,
    // (deviation - 1) / 6 times confidence: 4 dB at half trust leaves 1 - 0.5 × 0.5 = 0.75. The
    // device limit is the smaller of its two gains and comes after the excess: 2 dB becomes 1.5,
    // then 1. Limiting first would leave 0.75. Cuts pass the room rules untouched.
    const RoomCase cases[] = {
        {"confident deep deviation", 1, {-9, false, 0.6}, 0, {deepRoomNull}},
        {"unconfident deep deviation", 1, {-9, false, 0.4}, 1, {}},
        {"exactly -8 dB at 0.5", 1, {-8, false, 0.5}, 0, {deepRoomNull}},
        {"flagged null without trust", 1, {0, true, 0}, 0, {deepRoomNull}},
        {"4 dB excess, fully trusted", 1, {4, false, 1}, 0.5, {roomExcess}},
        {"4 dB excess, half trusted", 1, {4, false, 0.5}, 0.75, {roomExcess}},
        {"7 dB excess", 1, {7, false, 1}, 0, {roomExcess}},
        {"12 dB excess", 1, {12, false, 1}, 0, {roomExcess}},
        {"excess without trust", 1, {12, false, 0}, 1, {}},
        {"1 dB is no excess", 1, {1, false, 1}, 1, {}},
        {"a cut in a null passes", -1, {-20, true, 1}, -1, {}},
        {"a cut in excess passes", -2, {7, false, 1}, -2, {}},
        {"safe gain 0.5 caps 0.8", 0.8, {}, 0.5, {deviceGainLimit}, {20, 24'000, 3, 0.5, true}},
        {"exactly the safe gain", 0.5, {}, 0.5, {}, {20, 24'000, 3, 0.5, true}},
        {"positive gain 0.25 caps 1", 1, {}, 0.25, {deviceGainLimit}, {20, 24'000, 0.25, 3, true}},
        {"excess then the device limit",
         2,
         {4, false, 0.5},
         1,
         {roomExcess, deviceGainLimit},
         {20, 24'000, 1, 3, true}},
        {"excess then out of range",
         2,
         {4, false, 0.5},
         0,
         {roomExcess, outsideReliableDeviceRange},
         {20, 900, 3, 3, true}},
        {"out of range", 1, {}, 0, {outsideReliableDeviceRange}, {20, 900, 3, 3, true}},
    };
    for (const auto& c : cases) {
        MaterialAcousticProfile profile = ebony();
        // The gains must stay within -6 to 3 dB, or compose() would refuse the profile before
        // reaching the rule under test.
        profile.staticCurve = {c.gain, c.gain, c.gain, c.gain, c.gain, c.gain};
        MaterialRoomAllowance room = MaterialRoomAllowance::neutral();
        room.mid = c.condition;
        // Maximum strength multiplies by 1 and -60 is below the level where gains start to fall,
        // so the requested gain equals the row's gain exactly and no level reason appears.
        const auto composition =
            compose(profile, MaterialCharacterStrengthPreset::maximum, room, c.device, -60);
        // Index 3 is the mid band, whose centre is 1000 Hz. That is why an upper limit of 900 Hz
        // puts it out of range.
        const MaterialBandDecision& decision = composition.decisions[3];
        EXPECT_EQ(decision.band, mid);
        EXPECT_EQ(decision.requestedGainDB, c.gain) << c.what;
        EXPECT_DOUBLE_EQ(decision.effectiveGainDB, c.effective) << c.what;
        EXPECT_EQ(decision.suppressionReasons, c.reasons) << c.what;
        // The curve and the decision list report the same gain and must not drift apart.
        EXPECT_EQ(composition.effectiveMaterialCurve.midDB, decision.effectiveGainDB) << c.what;
    }
}

TEST(MaterialSkinDSPComposer, HeadroomCoversTheLargerOfCurveAndProjection) {
    MaterialAcousticProfile profile = ebony();
    const MaterialDeviceAllowance open{20, 24'000, 3, 3, true};
    // 80 Hz takes 0.35 × 3 + 0.65 × 2 = 2.35 dB, below the 3 dB sub-bass.
    profile.staticCurve = {3, 2, 0, 0, 0, 0};
    auto composition = compose(profile, MaterialCharacterStrengthPreset::maximum,
                               MaterialRoomAllowance::neutral(), open, -60);
    // Headroom is the negative of the larger peak. Taking it from the 2.35 dB projection alone
    // would leave 0.65 dB of the sub-bass boost uncovered.
    EXPECT_EQ(composition.globalHeadroomGainDB, -3);
    // With cuts only, the peak is floored at 0, so no headroom is taken and the curve comes
    // through exactly as requested.
    profile.staticCurve = {-2, -1, -3, -4, -5, -6};
    composition = compose(profile, MaterialCharacterStrengthPreset::maximum,
                          MaterialRoomAllowance::neutral(), open, -60);
    EXPECT_EQ(composition.globalHeadroomGainDB, 0) << "nothing boosted";
    EXPECT_EQ(composition.effectiveMaterialCurve, profile.staticCurve);
}

TEST(MaterialSkinDSPComposer, ACalibratedRoomIsReported) {
    MaterialRoomAllowance room = MaterialRoomAllowance::neutral();
    room.calibrationRevision = test::numberedID(7, 2);
    // The deviation stays at 0, so no room rule changes a gain. The flag therefore tells that the
    // room counts as calibrated, not that it altered the curve.
    room.high.confidence = 0.2;
    const auto composition = compose(ebony(), MaterialCharacterStrengthPreset::standard, room,
                                     MaterialDeviceAllowance::conservative(), -50);
    EXPECT_TRUE(composition.roomCalibrationApplied);
}

TEST(MaterialSkinDSPComposer, ValidatesProfileThenRoomThenDevice) {
    using enum MaterialSpeakerSkinErrorCase;
    // Each fixture has a single fault: a 3.5 dB gain above the 3 dB limit, a negative visual
    // figure, a NaN deviation, and a range whose upper end lies below its lower.
    MaterialAcousticProfile badCurve = ebony();
    badCurve.staticCurve.highDB = 3.5;
    MaterialAcousticProfile badFigure = ebony();
    badFigure.visual.cabinetResponse = -1;
    MaterialRoomAllowance badRoom = MaterialRoomAllowance::neutral();
    badRoom.high.measuredDeviationDB = kNaN;
    MaterialDeviceAllowance badDevice{20, 19, 1, 1, true};
    const auto room = MaterialRoomAllowance::neutral();
    const auto device = MaterialDeviceAllowance::conservative();
    EXPECT_EQ(composeFailure(ebony(), room, device), std::nullopt);
    // The faults are stacked from the last input checked to the first. Each call keeps the later
    // faults and adds an earlier one, so the answer shows which check ran first.
    EXPECT_EQ(composeFailure(ebony(), room, badDevice), invalidDeviceAllowance);
    EXPECT_EQ(composeFailure(ebony(), badRoom, badDevice), invalidRoomCondition);
    EXPECT_EQ(composeFailure(badFigure, badRoom, badDevice), invalidProfile);
    EXPECT_EQ(composeFailure(badCurve, badRoom, badDevice), invalidCurve);
}

TEST(MaterialDSPComposition, CodesAsGolden) {
    // Reasons and bands are written as case names, and a band without reasons gets an empty list,
    // not a missing key.
    test::expectGolden(ebonyAt(-50), R"({
        "skinID": "blackEbony",
        "requestedCurve": {"subBassDB": 0.4, "bassDB": 0.6, "lowMidDB": 0.1, "midDB": 0.0,
                           "highMidDB": -0.175, "highDB": -0.3},
        "effectiveMaterialCurve": {"subBassDB": 0.0, "bassDB": 0.6, "lowMidDB": 0.1, "midDB": 0.0,
                                   "highMidDB": -0.175, "highDB": -0.3},
        "legacyFiveBandProjection": {"bass80HzDB": 0.39, "warmth250HzDB": 0.1, "mid1kHzDB": 0.0,
                                     "presence4kHzDB": -0.175, "air12kHzDB": -0.3},
        "globalHeadroomGainDB": -0.6,
        "dynamicLevelFactor": 1.0,
        "roomCalibrationApplied": false,
        "decisions": [
            {"band": "subBass", "requestedGainDB": 0.4, "effectiveGainDB": 0.0,
             "suppressionReasons": ["outsideReliableDeviceRange"]},
            {"band": "bass", "requestedGainDB": 0.6, "effectiveGainDB": 0.6,
             "suppressionReasons": []},
            {"band": "lowMid", "requestedGainDB": 0.1, "effectiveGainDB": 0.1,
             "suppressionReasons": []},
            {"band": "mid", "requestedGainDB": 0.0, "effectiveGainDB": 0.0,
             "suppressionReasons": []},
            {"band": "highMid", "requestedGainDB": -0.175, "effectiveGainDB": -0.175,
             "suppressionReasons": []},
            {"band": "high", "requestedGainDB": -0.3, "effectiveGainDB": -0.3,
             "suppressionReasons": []}]})");
    // The material gains are the sixth of eight stages and the limiter is the last, so it sees the
    // signal after they have been applied.
    EXPECT_EQ(MaterialDSPPipeline::orderedStages.size(), 8u);
    EXPECT_EQ(MaterialDSPPipeline::orderedStages[5], MaterialDSPStage::materialCharacter);
    EXPECT_EQ(MaterialDSPPipeline::orderedStages.back(), MaterialDSPStage::limiter);

    Json json = json::encode(ebonyAt(-50));
    // The low-mid band has no reasons at this level, so the assignment adds a first element to its
    // empty list.
    json["decisions"][2]["suppressionReasons"][0] = "tooLoud";
    try {
        (void)json::decode<MaterialDSPComposition>(json);
        ADD_FAILURE() << "an unknown reason decoded";
    } catch (const JsonCodingError& error) {
        // The path carries the index at both levels of nesting, which points to the exact entry in
        // a long list.
        EXPECT_EQ(error.path(), "decisions[2].suppressionReasons[0]");
    }
}

TEST(MaterialSkinTransitionPlan, ClampsItsDurationAndReservesTheLargerBoost) {
    const auto quiet = ebonyAt(-50);  // 0.6 dB peak
    MaterialAcousticProfile louder = ebony();
    louder.staticCurve.bassDB = 2.4;  // 1.2 dB at standard strength
    // The open device matters: the conservative one allows only 1 dB and would cap the 1.2 dB bass
    // this test relies on.
    const auto loud =
        compose(louder, MaterialCharacterStrengthPreset::standard, MaterialRoomAllowance::neutral(),
                MaterialDeviceAllowance{20, 24'000, 3, 3, true}, -50);
    // The headroom checks below rest on this peak, so the test stops here if it is wrong.
    ASSERT_EQ(loud.effectiveMaterialCurve.maximumPositiveGainDB(), 1.2);
    // The duration is held to 300 to 800 ms. A negative request is raised to the minimum like any
    // other short one.
    const std::pair<int, int> durations[] = {{100, 300}, {5000, 800}, {450, 450},
                                             {300, 300}, {800, 800},  {-5, 300}};
    for (const auto& [requested, lasting] : durations) {
        const auto plan = MaterialSkinTransitionPlan::make(quiet, loud, requested);
        EXPECT_EQ(plan.durationMilliseconds, lasting) << requested;
        // The reserve is the lower of the two headroom gains, -0.6 and -1.2. A blend never rises
        // above the larger end in a band, so one fixed reserve covers the whole transition.
        EXPECT_EQ(plan.reservedHeadroomGainDB, -1.2);
        EXPECT_EQ(plan.source, quiet);
        EXPECT_EQ(plan.target, loud);
    }
    // Swapping source and target gives the same reserve, so the headroom is not released early
    // when moving to the quieter curve.
    EXPECT_EQ(MaterialSkinTransitionPlan::make(loud, quiet, 450).reservedHeadroomGainDB, -1.2);
}

TEST(MaterialSkinTransitionPlan, BlendsTheEffectiveCurves) {
    MaterialDSPComposition from;
    MaterialDSPComposition to;
    // Only the effective curve is set. The blend must therefore read that one, since the requested
    // curves of both ends are equal.
    to.effectiveMaterialCurve = {1, 1, 1, 1, 1, 1};
    const auto plan = MaterialSkinTransitionPlan::make(from, to, 500);
    EXPECT_EQ(plan.curve(0.5), (MaterialBandCurve{0.5, 0.5, 0.5, 0.5, 0.5, 0.5}));
    // Progress outside 0 to 1 is held at the nearer end, and an unreadable progress gives the
    // target.
    EXPECT_EQ(plan.curve(-1), from.effectiveMaterialCurve);
    EXPECT_EQ(plan.curve(2), to.effectiveMaterialCurve);
    EXPECT_EQ(plan.curve(kNaN), to.effectiveMaterialCurve);

    Json json = json::encode(plan);
    // The limit on the duration belongs to make(). Decoding bypasses it, so code that reads a
    // stored plan may meet a duration beyond 800 ms.
    json["durationMilliseconds"] = 5000;
    EXPECT_EQ(json::decode<MaterialSkinTransitionPlan>(json).durationMilliseconds, 5000)
        << "a decoded plan keeps its duration";
    // The reserve is not worked out again from the two compositions when its key is missing;
    // decoding fails instead.
    json.erase("reservedHeadroomGainDB");
    EXPECT_NE(test::decodingFailure<MaterialSkinTransitionPlan>(json.dump()), "decoded");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
