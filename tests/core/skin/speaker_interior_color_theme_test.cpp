/*
 * Pins how an interior colour theme becomes the tint that is shown. A named preset resolves to its
 * fixed colour, the custom preset to the stored colour, and the original material to no colour at
 * all. The make functions clamp what they store, whereas decoding stores values as read, so
 * resolvedColor() has to clamp once more. The JSON form of the standard theme is pinned as well.
 */
#include "core/skin/speaker_interior_color_theme.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using enum SpeakerInteriorColorThemePreset;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(SpeakerInteriorColorTheme, ResolvesEachPresetsTint) {
    const std::pair<SpeakerInteriorColorThemePreset, SpeakerInteriorThemeColor> rows[] = {
        {warmIvory, {0.91, 0.85, 0.73}},     {naturalSand, {0.76, 0.59, 0.40}},
        {softSage, {0.48, 0.58, 0.45}},      {slateBlue, {0.40, 0.50, 0.64}},
        {mutedBurgundy, {0.56, 0.29, 0.34}},
    };
    for (const auto& [preset, color] : rows) {
        // A custom colour is supplied each time to show that a named preset ignores it.
        EXPECT_EQ((SpeakerInteriorColorTheme{preset, {0.1, 0.2, 0.3}, 0.5}.resolvedColor()), color)
            << caseName(preset);
    }
    // An empty result means no tint, which differs from a tint of black, and the stored custom
    // colour must not leak through.
    EXPECT_EQ((SpeakerInteriorColorTheme{materialOriginal, {0.1, 0.2, 0.3}, 0.8}.resolvedColor()),
              std::nullopt);
    EXPECT_EQ((SpeakerInteriorColorTheme{custom, {0.1, 0.2, 0.3}, 0.8}.resolvedColor()),
              (SpeakerInteriorThemeColor{0.1, 0.2, 0.3}));
    EXPECT_EQ(SpeakerInteriorColorTheme::standard().resolvedColor(), std::nullopt);
}

TEST(SpeakerInteriorColorTheme, ADecodedCustomColourResolvesClampedAndStaysAsRead) {
    // JSON cannot hold a NaN: the stored theme gets it by assignment.
    auto theme = decodeJsonText<SpeakerInteriorColorTheme>(
        R"({"preset":"custom","customColor":{"red":1.4,"green":0.2,"blue":0.3},"intensity":5})");
    theme.customColor.blue = kNaN;
    // 1.4 is clamped to 1 and NaN becomes the middle value 0.5. The checks after this confirm that
    // resolving works on a copy and leaves the theme as it was, including an intensity of 5.
    EXPECT_EQ(theme.resolvedColor(), (SpeakerInteriorThemeColor{1, 0.2, 0.5}));
    EXPECT_EQ(theme.customColor.red, 1.4);
    EXPECT_TRUE(std::isnan(theme.customColor.blue));
    EXPECT_EQ(theme.intensity, 5);
}

TEST(SpeakerInteriorColorTheme, MakeClampsIntensityAndColour) {
    // Intensity is kept between 0.15 and 0.8, so 0.1 rises to 0.15 and 0.95 falls to 0.8. NaN and
    // infinity give the default 0.55, not the nearest end, and both end values pass unchanged.
    const std::pair<double, double> intensities[] = {{0.1, 0.15},       {0.95, 0.8},  {kNaN, 0.55},
                                                     {kInfinity, 0.55}, {0.15, 0.15}, {0.8, 0.8},
                                                     {0.4, 0.4}};
    for (const auto& [given, stored] : intensities) {
        EXPECT_EQ(SpeakerInteriorColorTheme::make(slateBlue, {}, given).intensity, stored) << given;
    }
    // Infinity turns into 0.5 here, not 1, because non-finite channels are replaced before the
    // range matters.
    EXPECT_EQ(SpeakerInteriorThemeColor::make(-0.2, kInfinity, 0.3),
              (SpeakerInteriorThemeColor{0, 0.5, 0.3}));
    // The theme's own make clamps the colour it is handed, even when that colour was built without
    // SpeakerInteriorThemeColor::make.
    EXPECT_EQ(SpeakerInteriorColorTheme::make(custom, {2, kNaN, -1}, 0.5).customColor,
              (SpeakerInteriorThemeColor{1, 0.5, 0}));
    EXPECT_EQ(SpeakerInteriorColorTheme{}, SpeakerInteriorColorTheme::standard());
}

TEST(SpeakerInteriorColorTheme, CodesAsGolden) {
    test::expectGolden(SpeakerInteriorColorTheme::standard(), R"({"preset": "materialOriginal",
        "customColor": {"red": 0.55, "green": 0.48, "blue": 0.4}, "intensity": 0.55})");
    // An unknown preset name has to fail the decode and must not fall back to some other preset.
    EXPECT_NE(
        test::decodingFailure<SpeakerInteriorColorTheme>(
            R"({"preset":"teal","customColor":{"red":0,"green":0,"blue":0},"intensity":0.5})"),
        "decoded");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
