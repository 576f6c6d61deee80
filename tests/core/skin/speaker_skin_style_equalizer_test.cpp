/*
 * Pins the equalizer a speaker skin style ends up with, working outwards from plain settings to
 * the resolved choice. Presets and interpolation come first, as five band gains held between -6
 * and 3 dB. Then a style leads to an optional material, whose six-point curve is halved and
 * projected onto those five bands, while styles without a material carry fixed gains. A gain that
 * is not a number counts as 0 dB, and a user's own setting replaces the style's default after
 * clamping. The last test maps device model names to a profile by exact match.
 */
#include "core/skin/speaker_skin_style_equalizer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/skin/material_acoustic_profile_catalog.hpp"
#include "core/skin/material_speaker_skin_id.hpp"
#include "core/skin/speaker_equalizer_preset.hpp"
#include "core/skin/speaker_skin_device_profile.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares band by band within 1e-12, because projected gains are sums of products that may round
// in the last bits. Tests whose values come out exactly use EXPECT_EQ instead.
void expectNear(const SpeakerEqualizerSettings& actual, const SpeakerEqualizerSettings& expected,
                const std::string& what) {
    const auto a = actual.bandGains();
    const auto e = expected.bandGains();
    for (std::size_t band = 0; band < a.size(); ++band) {
        EXPECT_NEAR(a[band], e[band], 1e-12) << what << ", band " << band;
    }
}

TEST(SpeakerEqualizerPreset, HoldsItsGainsAndHeadroom) {
    using enum SpeakerEqualizerPreset;
    EXPECT_EQ(settings(flat), SpeakerEqualizerSettings{});
    EXPECT_EQ(settings(vocal), (SpeakerEqualizerSettings{-1, -0.5, 1.5, 2, 0.5}));
    EXPECT_EQ(settings(concert), (SpeakerEqualizerSettings{1.5, 0.5, -0.5, 0.5, 1}));
    EXPECT_EQ(settings(live), (SpeakerEqualizerSettings{1, 0.5, 0.5, 1.5, 0.5}));
    // Headroom is the largest boost negated: vocal peaks at 2 dB, so -2, and concert at 1.5 dB, so
    // -1.5. Cuts do not count, and flat needs none.
    EXPECT_EQ(settings(vocal).headroomGainDB(), -2);
    EXPECT_EQ(settings(concert).headroomGainDB(), -1.5);
    EXPECT_EQ(settings(flat).headroomGainDB(), 0);
    for (auto preset : allCases<SpeakerEqualizerPreset>()) {
        EXPECT_NO_THROW(settings(preset).validate()) << caseName(preset);
    }
}

TEST(SpeakerEqualizerSettings, InterpolationClampsEndsAndFraction) {
    using enum SpeakerEqualizerPreset;
    const SpeakerEqualizerSettings flatSettings;
    // Halfway from 0 to each vocal gain, so 2 dB becomes 1 and -0.5 dB becomes -0.25. These are
    // exact in binary, which allows EXPECT_EQ.
    EXPECT_EQ(flatSettings.interpolated(settings(vocal), 0.5),
              (SpeakerEqualizerSettings{-0.5, -0.25, 0.75, 1, 0.25}));
    // A fraction that is not a number lands on the target, the same as 1. It does not stay at the
    // start.
    EXPECT_EQ(flatSettings.interpolated(settings(vocal), kNaN), settings(vocal));
    EXPECT_EQ(flatSettings.interpolated(settings(vocal), 4), settings(vocal));
    EXPECT_EQ(flatSettings.interpolated(settings(vocal), -4), flatSettings);
    // Fraction 0 returns the start, yet still clamped: 9 becomes 3, -9 becomes -6 and NaN becomes
    // 0. An out-of-range start therefore does not pass through unchanged.
    EXPECT_EQ((SpeakerEqualizerSettings{9, -9, kNaN, 0, 0}.interpolated(flatSettings, 0)),
              (SpeakerEqualizerSettings{3, -6, 0, 0, 0}));
}

TEST(SpeakerEqualizerSettings, MatchesTheFirstPresetWithinTolerance) {
    using enum SpeakerEqualizerPreset;
    struct Row {
        SpeakerEqualizerSettings settings;
        double tolerance;
        std::optional<SpeakerEqualizerPreset> expected;
    };
    // The tolerance is inclusive and applies to settings after clamping. A gain of -9 becomes -6,
    // so it misses flat at 1 dB but matches at 6 dB, where the unclamped 9 dB gap would not. A NaN
    // gain counts as 0, whereas a NaN tolerance matches nothing, even for settings equal to flat.
    const Row rows[] = {
        {settings(concert), 0, concert},
        {settings(live), 0, live},
        {{0.0000001, 0, 0, 0, 0}, 0.0000001, flat},
        {{0.0000001, 0, 0, 0, 0}, 0.00000009, std::nullopt},
        {{-9, 0, 0, 0, 0}, 1, std::nullopt},
        {{-9, 0, 0, 0, 0}, 6, flat},
        // Within 2 dB of flat and of vocal: the first in order wins.
        {{-1, -0.5, 1.5, 2, 0.5}, 2, flat},
        {{kNaN, 0, 0, 0, 0}, 0, flat},
        {{}, kNaN, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.settings.matchingPreset(row.tolerance), row.expected)
            << row.settings.bass80HzDB << " within " << row.tolerance;
    }
}

TEST(SpeakerSkinStyle, NamesItsMaterial) {
    using S = SpeakerSkinStyle;
    using M = MaterialSpeakerSkinID;
    // Two styles share the transparentInternal material, so the mapping cannot be inverted. The
    // last four styles have no material, which is why their equalizers below are fixed values.
    const std::pair<S, std::optional<M>> rows[] = {
        {S::classic, std::nullopt},
        {S::blackEbony, M::blackEbony},
        {S::silverAluminum, M::silverAluminum},
        {S::brownPaulownia, M::brownPaulownia},
        {S::transparentInternal, M::transparentInternal},
        {S::transparentGlass, M::transparentInternal},
        {S::pearlWhite, std::nullopt},
        {S::ocean, std::nullopt},
        {S::sunrise, std::nullopt},
        {S::graphite, std::nullopt},
    };
    for (const auto& [style, material] : rows) {
        EXPECT_EQ(materialSkinID(style), material) << caseName(style);
    }
    EXPECT_FALSE(hasSkin(S::classic));
}

TEST(SpeakerSkinStyle, DefaultEqualizerIsHalfTheMaterialProjectedOrAFixedTint) {
    using S = SpeakerSkinStyle;
    // The projection blends the first two of six curve values into 80 Hz and passes the other four
    // on. For blackEbony the halved curve is (0.4, 0.6, 0.1, 0, -0.175, -0.3), so 0.14 + 0.39
    // gives 0.53 and the rest follow unchanged.
    const std::pair<S, SpeakerEqualizerSettings> rows[] = {
        {S::classic, {}},
        // Half of (0.8, 1.2, 0.2, 0, -0.35, -0.6): 80 Hz = 0.35 × 0.4 + 0.65 × 0.6.
        {S::blackEbony, {0.53, 0.1, 0, -0.175, -0.3}},
        {S::silverAluminum, {0.0975, -0.15, 0, 0.35, 0.3}},
        {S::brownPaulownia, {0.2537500000000000, 0.35, 0.1, 0, -0.05}},
        {S::transparentInternal, {0.065, -0.1, 0, 0.125, 0.125}},
        {S::transparentGlass, {0.065, -0.1, 0, 0.125, 0.125}},
        {S::pearlWhite, {0.5, -0.5, 0, 0.5, 1}},
        {S::ocean, {1, 0.5, -0.5, 0.5, 1}},
        {S::sunrise, {1.5, 1, 0, -0.5, -1}},
        {S::graphite, {-0.5, -0.5, 0, 1, 1.5}},
    };
    for (const auto& [style, expected] : rows) {
        expectNear(defaultEqualizer(style), expected, std::string(caseName(style)));
        EXPECT_NO_THROW(defaultEqualizer(style).validate()) << caseName(style);
        // The user's own pick wins, clamped; without one, the default.
        EXPECT_EQ(resolvedEqualizer(style, std::nullopt), defaultEqualizer(style));
        EXPECT_EQ(resolvedEqualizer(style, SpeakerEqualizerSettings{9, 0, 0, 0, -7}),
                  (SpeakerEqualizerSettings{3, 0, 0, 0, -6}));
    }
    // Exactly the projection of the half curve, as the composer projects.
    const auto& ebony = MaterialAcousticProfileCatalog::profile(MaterialSpeakerSkinID::blackEbony);
    EXPECT_EQ(defaultEqualizer(S::blackEbony), fiveBandProjection(ebony.staticCurve.scaled(0.5)));
    // Clamping comes after the blend: 0.35 × 0 + 0.65 × 9 = 5.85 becomes 3, whereas cutting 9 to 3
    // first would give 1.95. NaN turns into 0 and -7 into -6.
    EXPECT_EQ(fiveBandProjection({0, 9, kNaN, -7, 0, 1}),
              (SpeakerEqualizerSettings{3, 0, -6, 0, 1}));
}

TEST(SpeakerSkinDeviceProfileClassifier, KnowsExactlyTheListedModels) {
    using enum SpeakerSkinDeviceProfile;
    using SpeakerSkinDeviceProfileClassifier::profile;
    const char* listed[] = {
        "iPad6,3",  "iPad6,4",  "iPad6,7",   "iPad6,8",   "iPad7,1",  "iPad7,2",
        "iPad7,3",  "iPad7,4",  "iPad8,1",   "iPad8,2",   "iPad8,3",  "iPad8,4",
        "iPad8,5",  "iPad8,6",  "iPad8,7",   "iPad8,8",   "iPad8,9",  "iPad8,10",
        "iPad8,11", "iPad8,12", "iPad13,4",  "iPad13,5",  "iPad13,6", "iPad13,7",
        "iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11", "iPad14,3", "iPad14,4",
        "iPad14,5", "iPad14,6", "iPad16,3",  "iPad16,4",  "iPad16,5", "iPad16,6",
    };
    // Being listed is not enough: the second argument must also be true, or the same model falls
    // back to generic.
    for (const char* model : listed) {
        EXPECT_EQ(profile(model, true), iPadProFourZone) << model;
        EXPECT_EQ(profile(model, false), generic) << model;
    }
    // Near misses show that the match neither folds case, trims spaces nor fills gaps between
    // listed numbers: iPad8,12 is listed, but iPad8,13 is not. Unknown and empty names give
    // generic.
    for (const char* model : {"ipad8,12", "iPad8,13", "iPad13,1", "iPhone15,2", "", " iPad8,12"}) {
        EXPECT_EQ(profile(model, true), generic) << model;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
