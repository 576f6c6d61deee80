/*
 * Tests the sound and motion figures attached to each material skin: the catalog's values, the
 * limits that validate() sets, and what decoding requires. The golden texts pin the catalog figure
 * by figure, so retuning a skin means changing its text here too. Validation cases start from a
 * copy of one catalog profile and change it, with nullopt standing for acceptance. Decoding checks
 * that the needed keys are present and readable but applies no limits, so validate() remains a
 * separate step.
 */
#include "core/skin/material_acoustic_profile.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "core/skin/material_acoustic_profile_catalog.hpp"
#include "core/skin/material_speaker_skin_error.hpp"
#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using enum MaterialSpeakerSkinErrorCase;
using MaterialAcousticProfileCatalog::profile;

// Stands in for a figure that is not a number. A plain "greater than the limit" test is false for
// it, so validate() needs a check that catches it in required and optional figures alike.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the error case as a value, or nullopt if the profile is accepted. Only the skin error type
// is caught; another exception would end the test as a failure.
std::optional<MaterialSpeakerSkinErrorCase> failure(const MaterialAcousticProfile& p) {
    try {
        p.validate();
    } catch (const MaterialSpeakerSkinError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(MaterialAcousticProfileCatalog, CodesEachProfileAsGolden) {
    // This profile has a resonance centre, so the key centerFrequencyHz is written. Gains may be
    // negative, as in the two upper bands here.
    test::expectGolden(profile(MaterialSpeakerSkinID::blackEbony), R"({
        "id": "blackEbony",
        "staticCurve": {"subBassDB": 0.8, "bassDB": 1.2, "lowMidDB": 0.2, "midDB": 0.0,
                        "highMidDB": -0.35, "highDB": -0.6},
        "transient": {"attackEmphasis": 0.07, "bassDecayMultiplier": 0.92,
                      "highDecayMultiplier": 0.9},
        "resonance": {"centerFrequencyHz": 105.0, "bandwidthOctaves": 1.35,
                      "maximumContributionDB": 0.35},
        "damping": {"bassDamping": 0.82, "highFrequencyDamping": 0.78},
        "stereo": {"maximumWidthIncreasePercent": 2.0, "depthEmphasisPercent": 2.0,
                   "minimumPhaseCorrelation": 0.2},
        "visual": {"wooferExcursion": 1.0, "peripheralExcursion": 0.42, "attackMultiplier": 0.88,
                   "releaseMultiplier": 0.82, "cabinetResponse": 0.72, "reflectionResponse": 0.35}})");
    // There is no centerFrequencyHz key in this resonance: a missing centre is left out of the
    // JSON, not written as null or 0. Its contribution is 0 dB.
    test::expectGolden(profile(MaterialSpeakerSkinID::silverAluminum), R"({
        "id": "silverAluminum",
        "staticCurve": {"subBassDB": 0.0, "bassDB": 0.3, "lowMidDB": -0.3, "midDB": 0.0,
                        "highMidDB": 0.7, "highDB": 0.6},
        "transient": {"attackEmphasis": 0.1, "bassDecayMultiplier": 0.84,
                      "highDecayMultiplier": 0.88},
        "resonance": {"bandwidthOctaves": 1.0, "maximumContributionDB": 0.0},
        "damping": {"bassDamping": 0.9, "highFrequencyDamping": 0.3},
        "stereo": {"maximumWidthIncreasePercent": 7.0, "depthEmphasisPercent": 2.0,
                   "minimumPhaseCorrelation": 0.2},
        "visual": {"wooferExcursion": 0.72, "peripheralExcursion": 0.58, "attackMultiplier": 1.18,
                   "releaseMultiplier": 0.74, "cabinetResponse": 0.32, "reflectionResponse": 0.92}})");
    // Decay and release multipliers may exceed 1, as 1.08, 1.02 and 1.12 do here; the limits on
    // other figures do not apply to them.
    test::expectGolden(profile(MaterialSpeakerSkinID::brownPaulownia), R"({
        "id": "brownPaulownia",
        "staticCurve": {"subBassDB": 0.15, "bassDB": 0.7, "lowMidDB": 0.7, "midDB": 0.2,
                        "highMidDB": 0.0, "highDB": -0.1},
        "transient": {"attackEmphasis": 0.03, "bassDecayMultiplier": 1.08,
                      "highDecayMultiplier": 1.02},
        "resonance": {"centerFrequencyHz": 220.0, "bandwidthOctaves": 1.4,
                      "maximumContributionDB": 0.3},
        "damping": {"bassDamping": 0.62, "highFrequencyDamping": 0.42},
        "stereo": {"maximumWidthIncreasePercent": 5.0, "depthEmphasisPercent": 5.0,
                   "minimumPhaseCorrelation": 0.2},
        "visual": {"wooferExcursion": 0.88, "peripheralExcursion": 0.48, "attackMultiplier": 0.82,
                   "releaseMultiplier": 1.12, "cabinetResponse": 0.68, "reflectionResponse": 0.56}})");
    // Like the aluminium profile, this one has no resonance centre, while the bandwidth is still
    // written because that figure is not optional.
    test::expectGolden(profile(MaterialSpeakerSkinID::transparentInternal), R"({
        "id": "transparentInternal",
        "staticCurve": {"subBassDB": 0.0, "bassDB": 0.2, "lowMidDB": -0.2, "midDB": 0.0,
                        "highMidDB": 0.25, "highDB": 0.25},
        "transient": {"attackEmphasis": 0.04, "bassDecayMultiplier": 1.0,
                      "highDecayMultiplier": 1.0},
        "resonance": {"bandwidthOctaves": 1.0, "maximumContributionDB": 0.0},
        "damping": {"bassDamping": 0.5, "highFrequencyDamping": 0.5},
        "stereo": {"maximumWidthIncreasePercent": 3.0, "depthEmphasisPercent": 1.0,
                   "minimumPhaseCorrelation": 0.2},
        "visual": {"wooferExcursion": 0.34, "peripheralExcursion": 0.3, "attackMultiplier": 1.05,
                   "releaseMultiplier": 1.0, "cabinetResponse": 0.12, "reflectionResponse": 0.18}})");
}

TEST(MaterialAcousticProfileCatalog, EveryProfileIsItsSkinsAndValid) {
    // Going through the enum's cases checks each skin's lookup without a list to maintain here.
    // The golden texts above are separate and need an entry of their own for a new skin.
    for (auto skin : allCases<MaterialSpeakerSkinID>()) {
        // validate() accepts a profile carrying another skin's id, so a mix-up in the catalog has
        // to be caught by this comparison.
        EXPECT_EQ(profile(skin).id, skin);
        EXPECT_EQ(failure(profile(skin)), std::nullopt) << caseName(skin);
    }
    const auto& paulownia = profile(MaterialSpeakerSkinID::brownPaulownia).resonance;
    // The braces fill the fields in order: centre in Hz, bandwidth in octaves, largest
    // contribution in dB.
    EXPECT_EQ(paulownia, (MaterialResonanceProfile{220.0, 1.4, 0.3}));
    // This asks whether the optional holds a value, not whether the frequency is zero.
    EXPECT_FALSE(profile(MaterialSpeakerSkinID::silverAluminum).resonance.centerFrequencyHz);
    EXPECT_FALSE(json::encode(profile(MaterialSpeakerSkinID::silverAluminum))["resonance"].contains(
        "centerFrequencyHz"));
}

TEST(MaterialAcousticProfile, ValidatesTheCurveThenTheFiguresInOrder) {
    struct Case {
        const char* what;
        std::function<void(MaterialAcousticProfile&)> edit;
        std::optional<MaterialSpeakerSkinErrorCase> expected;
    };
    // Limits are inclusive: a width increase of 8 and a contribution of 3 pass, 8.01 and 3.01 do
    // not. A centre may be absent or even -50 Hz, but if present it has to be a number. Infinity
    // is refused for the bandwidth, and the id is not compared with the figures.
    const Case cases[] = {
        {"catalog profile", [](auto&) {}, std::nullopt},
        {"width increase 8", [](auto& p) { p.stereo.maximumWidthIncreasePercent = 8; },
         std::nullopt},
        {"width increase 8.01", [](auto& p) { p.stereo.maximumWidthIncreasePercent = 8.01; },
         invalidProfile},
        {"depth emphasis 8.5", [](auto& p) { p.stereo.depthEmphasisPercent = 8.5; },
         invalidProfile},
        {"attack multiplier -0.1", [](auto& p) { p.visual.attackMultiplier = -0.1; },
         invalidProfile},
        {"NaN damping", [](auto& p) { p.damping.bassDamping = kNaN; }, invalidProfile},
        {"infinite bandwidth",
         [](auto& p) { p.resonance.bandwidthOctaves = std::numeric_limits<double>::infinity(); },
         invalidProfile},
        {"curve gain +3.5 and a bad figure",
         [](auto& p) {
             // The curve and a figure outside it are both bad. The answer is invalidCurve, so the
             // curve is checked first and its error hides the other.
             p.staticCurve.bassDB = 3.5;
             p.visual.attackMultiplier = -0.1;
         },
         invalidCurve},
        {"NaN centre", [](auto& p) { p.resonance.centerFrequencyHz = kNaN; }, invalidProfile},
        {"centre -50 Hz", [](auto& p) { p.resonance.centerFrequencyHz = -50; }, std::nullopt},
        {"no centre", [](auto& p) { p.resonance.centerFrequencyHz.reset(); }, std::nullopt},
        {"contribution exactly 3", [](auto& p) { p.resonance.maximumContributionDB = 3; },
         std::nullopt},
        {"contribution 3.01", [](auto& p) { p.resonance.maximumContributionDB = 3.01; },
         invalidProfile},
        {"phase correlation 1", [](auto& p) { p.stereo.minimumPhaseCorrelation = 1; },
         std::nullopt},
        {"phase correlation 1.5", [](auto& p) { p.stereo.minimumPhaseCorrelation = 1.5; },
         invalidProfile},
        {"another skin's id", [](auto& p) { p.id = MaterialSpeakerSkinID::silverAluminum; },
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Copies the catalog profile, so each case starts from unedited figures and the catalog
        // keeps its own.
        auto p = profile(MaterialSpeakerSkinID::blackEbony);
        c.edit(p);
        EXPECT_EQ(failure(p), c.expected) << c.what;
    }
}

TEST(MaterialAcousticProfile, DecodingNeedsEveryGroupButNoCentre) {
    Json json = json::encode(profile(MaterialSpeakerSkinID::brownPaulownia));
    // The centre is the one key removed here, and its absence decodes to an empty optional, which
    // matches how encoding leaves it out.
    json["resonance"].erase("centerFrequencyHz");
    EXPECT_FALSE(json::decode<MaterialAcousticProfile>(json).resonance.centerFrequencyHz);

    // 50 is well over the limit of 8 that validate() sets, yet decoding returns it untouched.
    json["stereo"]["maximumWidthIncreasePercent"] = 50;
    EXPECT_EQ(json::decode<MaterialAcousticProfile>(json).stereo.maximumWidthIncreasePercent, 50)
        << "decoding keeps what it reads";

    // The earlier edits stay in the document, but both have just been shown to decode, so the
    // missing band is what stops it now. Unlike the centre, a curve band has no empty state to
    // fall back on.
    json["staticCurve"].erase("midDB");
    try {
        (void)json::decode<MaterialAcousticProfile>(json);
        ADD_FAILURE() << "decoded without a curve band";
    } catch (const JsonCodingError& error) {
        // The path joins the group and the key with a dot, which places the gap inside the nested
        // object.
        EXPECT_EQ(error.path(), "staticCurve.midDB");
    }
    json.erase("resonance");
    EXPECT_NE(test::decodingFailure<MaterialAcousticProfile>(json.dump()), "decoded");
    // Starts again from a complete profile, so the unknown id is the only thing wrong with it.
    Json unknown = json::encode(profile(MaterialSpeakerSkinID::blackEbony));
    unknown["id"] = "walnut";
    // The text "decoded" stands for success here, so the test asks for any other answer and does
    // not depend on the wording of the error.
    EXPECT_NE(test::decodingFailure<MaterialAcousticProfile>(unknown.dump()), "decoded");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
