/*
 * Pins down the arithmetic of a six-band gain curve and the band edges, strength factors and
 * limits that go with it. A curve can hold any double; clamped(), scaled() and interpolated()
 * return new curves within -6 to 3 dB, while validate() only refuses and JSON decoding only reads.
 * Non-finite input has a fixed outcome in each operation, and it differs: a flat gain when
 * clamping or scaling, the target when blending.
 */
#include "core/skin/material_band_curve.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>

#include "core/skin/material_character_strength_preset.hpp"
#include "core/skin/material_speaker_skin_error.hpp"
#include "core/skin/material_speaker_skin_limits.hpp"
#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

MaterialBandCurve uniform(double gain) {
    return {gain, gain, gain, gain, gain, gain};
}

// Reports the case validate() throws, or nullopt when the curve is accepted. Taking the curve by
// const reference lets callers check afterwards that its numbers are untouched.
std::optional<MaterialSpeakerSkinErrorCase> failure(const MaterialBandCurve& curve) {
    try {
        curve.validate();
    } catch (const MaterialSpeakerSkinError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(MaterialFrequencyBand, EdgesAreSharedAndCentresGeometric) {
    using enum MaterialFrequencyBand;
    struct Row {
        MaterialFrequencyBand band;
        double lower, upper, centre;
    };
    const Row rows[] = {
        {subBass, 40, 70, 52.915}, {bass, 70, 160, 105.830},        {lowMid, 160, 500, 282.843},
        {mid, 500, 2000, 1000.0},  {highMid, 2000, 6000, 3464.102}, {high, 6000, 16000, 9797.959},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(lowerFrequencyHz(row.band), row.lower) << caseName(row.band);
        EXPECT_EQ(upperFrequencyHz(row.band), row.upper) << caseName(row.band);
        // The centre is the square root of lower times upper, for example sqrt(40 × 70) = 52.915
        // Hz for the sub-bass, hence the tolerance for the rounded table.
        EXPECT_NEAR(centerFrequencyHz(row.band), row.centre, 0.001) << caseName(row.band);
        // The high band has no successor, so stepping the enum by one there would leave its range.
        if (row.band != high) {
            EXPECT_EQ(upperFrequencyHz(row.band),
                      lowerFrequencyHz(
                          static_cast<MaterialFrequencyBand>(static_cast<int>(row.band) + 1)));
        }
    }
    // The mid band is checked exactly as well, since sqrt(500 × 2000) is a whole number and device
    // range checks may sit right on it.
    EXPECT_EQ(centerFrequencyHz(mid), 1000.0);
    // Names are matched with their case, so a lower-case spelling is an error and not a near
    // match.
    EXPECT_EQ(decodeJsonText<MaterialFrequencyBand>(R"("lowMid")"), lowMid);
    EXPECT_THROW(decodeJsonText<MaterialFrequencyBand>(R"("lowmid")"), JsonCodingError);
}

TEST(MaterialBandCurve, ClampFlattensNonFiniteGainsAndHoldsTheRange) {
    // Infinity goes to 0 and not to the nearest end, whereas a huge finite gain such as 1e300 is
    // held at 3.
    const std::pair<double, double> cases[] = {
        {kNaN, 0}, {kInfinity, 0}, {-kInfinity, 0}, {-7, -6},   {-6, -6},
        {3, 3},    {3.5, 3},       {-0.25, -0.25},  {1e300, 3},
    };
    for (const auto& [gain, expected] : cases) {
        EXPECT_EQ(clampedMaterialBandGain(gain), expected) << gain;
    }
    const MaterialBandCurve wild{kNaN, kInfinity, -kInfinity, -7, 3.5, 1};
    EXPECT_EQ(wild.clamped(), (MaterialBandCurve{0, 0, 0, -6, 3, 1}));
    EXPECT_EQ(wild.lowMidDB, -kInfinity) << "clamping leaves the curve itself alone";
}

TEST(MaterialBandCurve, ValidateAcceptsTheEndsAndRefusesEachBandOutside) {
    EXPECT_EQ(failure({-6, 3, -6, 3, 0, -0.0}), std::nullopt);
    for (double bad : {3.0000001, -6.0000001, kNaN, kInfinity, -kInfinity}) {
        for (std::size_t band = 0; band < 6; ++band) {
            // Starting from a flat curve puts the bad gain in one band at a time. The values and
            // ofValues pair must agree on band order for the index to mean the same band.
            auto gains = uniform(0).values();
            gains[band] = bad;
            const auto curve = MaterialBandCurve::ofValues(gains);
            EXPECT_EQ(failure(curve), MaterialSpeakerSkinErrorCase::invalidCurve)
                << bad << " in band " << band;
            // The bytes are compared because NaN is never equal to itself, so EXPECT_EQ would fail
            // even on an untouched value.
            EXPECT_EQ(std::memcmp(&curve.values()[band], &gains[band], sizeof(double)), 0)
                << "validation never repairs";
        }
    }
}

// The factor is applied before the clamp: in the last check 9 × 0.5 = 4.5 is held at 3, where
// clamping first would have given 1.5, and -9 × 0.5 = -4.5 is already in range.
TEST(MaterialBandCurve, ScalingNeverAmplifiesAndFlattensOnABadFactor) {
    const MaterialBandCurve curve{0.8, 1.2, 0.2, 0, -0.35, -0.6};
    EXPECT_EQ(curve.scaled(0.25).bassDB, 0.3);
    // A factor above 1 counts as 1, so scaling can only weaken a curve.
    EXPECT_EQ(curve.scaled(2.0), curve);
    EXPECT_EQ(curve.scaled(1.0), curve);
    // Zero, negative and non-finite factors all flatten the curve, positive infinity included,
    // although finite factors above 1 leave it at full strength.
    for (double factor : {0.0, -1.0, kNaN, kInfinity, -kInfinity}) {
        EXPECT_EQ(curve.scaled(factor), uniform(0)) << factor;
    }
    EXPECT_EQ(curve.scaled(strength(MaterialCharacterStrengthPreset::reference)), uniform(0));
    // Out-of-range gains come back clamped.
    EXPECT_EQ((MaterialBandCurve{9, -9, kNaN, 0, 0, 0}.scaled(0.5)),
              (MaterialBandCurve{3, -4.5, 0, 0, 0, 0}));
}

TEST(MaterialBandCurve, InterpolationBlendsClampedEnds) {
    const MaterialBandCurve source = uniform(0);
    const MaterialBandCurve target = uniform(2);
    EXPECT_EQ(source.interpolated(target, 0.5), uniform(1));
    // The finiteness test comes before the fraction is held to 0 to 1: negative infinity yields
    // the target, while -3 yields the source.
    EXPECT_EQ(source.interpolated(target, kNaN), target);
    EXPECT_EQ(source.interpolated(target, kInfinity), target);
    EXPECT_EQ(source.interpolated(target, -kInfinity), target) << "not finite: the target";
    EXPECT_EQ(source.interpolated(target, -3), source);
    EXPECT_EQ(source.interpolated(target, 0), source);
    EXPECT_EQ(source.interpolated(target, 1), target);
    EXPECT_EQ(source.interpolated(target, 7), target);
    // A 9 dB source counts as 3 before blending.
    EXPECT_EQ(uniform(9).interpolated(uniform(1), 0.5), uniform(2));
    // The end points are clamped too: a fraction of 0 gives 3 and not the raw 9, and a NaN target
    // counts as 0.
    EXPECT_EQ(uniform(9).interpolated(uniform(1), 0), uniform(3));
    EXPECT_EQ(uniform(0).interpolated(uniform(kNaN), 1), uniform(0));
}

TEST(MaterialBandCurve, PeakHeadroomAndNeutrality) {
    // The peak never falls below 0, so a curve of cuts reserves no headroom and is not given a
    // boost of its own.
    EXPECT_EQ(uniform(-2).maximumPositiveGainDB(), 0);
    EXPECT_EQ(uniform(-2).headroomGainDB(), 0);
    const MaterialBandCurve peaked{0, 1, 2.5, -3, 0, 0};
    EXPECT_EQ(peaked.maximumPositiveGainDB(), 2.5);
    EXPECT_EQ(peaked.headroomGainDB(), -2.5);
    // A curve is neutral when each gain lies strictly within 1e-6 of zero, which absorbs rounding.
    // NaN is not neutral, so it cannot pass as flat.
    EXPECT_TRUE(uniform(5e-7).isNeutral());
    EXPECT_TRUE(uniform(-5e-7).isNeutral());
    EXPECT_FALSE((MaterialBandCurve{0, 0, 0, 0, 0, 1e-6}.isNeutral()));
    EXPECT_FALSE((MaterialBandCurve{0, 0, kNaN, 0, 0, 0}.isNeutral()));
}

TEST(MaterialBandCurve, JsonNeedsEveryBandAndKeepsWhatItReads) {
    // The 9 dB bass is outside the valid range and is still written as it stands; only validate()
    // or clamping deals with it.
    test::expectGolden(MaterialBandCurve{0.4, 9, -0.5, 0, 1.25, -6}, R"({"subBassDB": 0.4,
        "bassDB": 9.0, "lowMidDB": -0.5, "midDB": 0.0, "highMidDB": 1.25, "highDB": -6.0})");
    EXPECT_EQ(test::decodingFailure<MaterialBandCurve>(
                  R"({"subBassDB":0,"bassDB":0,"lowMidDB":0,"midDB":0,"highMidDB":0})"),
              "No value associated with key \"highDB\".");
    // A quoted number must fail to decode. The exact message is left open, so only success would
    // break this check.
    EXPECT_NE(
        test::decodingFailure<MaterialBandCurve>(
            R"({"subBassDB":0,"bassDB":"1","lowMidDB":0,"midDB":0,"highMidDB":0,"highDB":0})"),
        "decoded");
}

TEST(MaterialCharacterStrengthPreset, FactorsRiseByQuarters) {
    using enum MaterialCharacterStrengthPreset;
    const std::pair<MaterialCharacterStrengthPreset, double> rows[] = {
        {reference, 0}, {light, 0.25}, {standard, 0.5}, {strong, 0.75}, {maximum, 1}};
    for (const auto& [preset, factor] : rows) EXPECT_EQ(strength(preset), factor);
    EXPECT_EQ(strength(decodeJsonText<MaterialCharacterStrengthPreset>(R"("maximum")")), 1.0);
}

TEST(MaterialSpeakerSkinLimits, HoldTheirValues) {
    using namespace MaterialSpeakerSkinLimits;
    EXPECT_EQ(maximumBoostDB, 3.0);
    // The cut is stored as a positive size, while the curve's floor is its negative, -6 dB. Code
    // comparing gains has to flip the sign.
    EXPECT_EQ(maximumCutDB, 6.0);
    EXPECT_EQ(deepNullDeviationDB, -8.0);
    // The room excess ramp runs between these two figures: 1 dB or less takes nothing away, 7 dB
    // or more takes the whole boost at full confidence.
    EXPECT_EQ(roomExcessStartDB, 1.0);
    EXPECT_EQ(roomExcessFullDB, 7.0);
    EXPECT_EQ(minimumTransitionMilliseconds, 300);
    EXPECT_EQ(maximumTransitionMilliseconds, 800);
    EXPECT_EQ(caseName(MaterialSpeakerSkinErrorCase::invalidTransition), "invalidTransition");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
