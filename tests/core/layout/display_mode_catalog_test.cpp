/*
 * Checks how a catalog turns a receiver's capabilities and a profile limit into display modes.
 * Sizes are derived per preset from the native size, cut to the limits and rounded down to even
 * pixels, then paired with the allowed refresh rates, fastest first. The recommended mode is read
 * from that list, so its order matters. Inputs outside the supported ranges give an empty list and
 * no recommended mode instead of an error.
 */
#include "core/layout/display_mode_catalog.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Preset = DisplayModePreset;

// Sets the fields these tests vary and leaves the others at their defaults. Without a stream
// limit, the native size and the profile bound the modes.
ReceiverCapabilities receiver(DevicePlatform platform, std::int64_t width, std::int64_t height,
                              std::int64_t refresh,
                              std::optional<std::int64_t> streamLimit = std::nullopt) {
    ReceiverCapabilities c;
    c.platform = platform;
    c.nativeWidth = width;
    c.nativeHeight = height;
    c.maximumRefreshRate = refresh;
    c.maximumStreamPixelDimension = streamLimit;
    return c;
}

const ReceiverCapabilities kIPad = receiver(DevicePlatform::iPadOS, 2732, 2048, 120);

struct Size {
    Preset preset;
    std::int64_t width, height;
    double scale;
};

// Each size at each rate, in order: the catalog's own layout of its options.
std::vector<DisplayModeOption> expand(std::initializer_list<Size> sizes,
                                      std::initializer_list<std::int64_t> rates) {
    std::vector<DisplayModeOption> options;
    for (const auto& size : sizes) {
        for (const auto rate : rates) {
            options.push_back({size.preset, {size.width, size.height, size.scale, rate}});
        }
    }
    return options;
}

// The fastest rate is the lower of the receiver's and the profile's, and it heads the list even
// when it is an unusual one: 45 gives 45 and 30. A cap of 30 lists 30 once, and a cap of 24 stands
// alone.
TEST(DisplayModeCatalog, PresetsAndRates) {
    struct Row {
        const char* what;
        ReceiverCapabilities capabilities;
        DisplayModeProfileLimit limit;
        std::vector<DisplayModeOption> expected;
    };
    // Limits scale both sides by one factor. Under the 2560 profile the iPad's height is 2048 *
    // 2560 / 2732 = 1919.06, so 1918, while the 1366-wide presets already fit and stay as they
    // are. A stream limit of 1200 gives 2048 * 1200 / 2732 = 899.56, so 898; larger text would
    // then have native's size and scale, and is dropped. Halving 640 x 480 gives a height of 240,
    // under the 320 minimum. Halving 1179 gives 589.5, so 588.
    const Row rows[] = {
        {"iPad without limits",
         kIPad,
         {8192, 240},
         expand({{Preset::native, 2732, 2048, 2.0},
                 {Preset::recommended, 1366, 1024, 1.0},
                 {Preset::largerText, 1366, 1024, 2.0}},
                {120, 60, 30})},
        {"iPad under a 2560 / 60 profile",
         kIPad,
         {2560, 60},
         expand({{Preset::native, 2560, 1918, 2.0},
                 {Preset::recommended, 1366, 1024, 1.0},
                 {Preset::largerText, 1366, 1024, 2.0}},
                {60, 30})},
        {"Mac receiver",
         receiver(DevicePlatform::macOS, 2560, 1600, 60),
         {8192, 240},
         expand({{Preset::native, 2560, 1600, 1.0},
                 {Preset::recommended, 2560, 1600, 2.0},
                 {Preset::largerText, 1920, 1200, 2.0}},
                {60, 30})},
        {"stream limit 1200: larger text repeats native and adds nothing",
         receiver(DevicePlatform::iPadOS, 2732, 2048, 120, 1200),
         {8192, 240},
         expand({{Preset::native, 1200, 898, 2.0}, {Preset::recommended, 1200, 898, 1.0}},
                {120, 60, 30})},
        {"640 x 480: the smaller presets fall below 320",
         receiver(DevicePlatform::iPadOS, 640, 480, 60),
         {8192, 240},
         expand({{Preset::native, 640, 480, 2.0}}, {60, 30})},
        {"odd native height becomes even",
         receiver(DevicePlatform::iOS, 2556, 1179, 60),
         {8192, 240},
         expand({{Preset::native, 2556, 1178, 2.0},
                 {Preset::recommended, 1278, 588, 1.0},
                 {Preset::largerText, 1278, 588, 2.0}},
                {60, 30})},
        // 490 / 517 × 517 is 489.99999999999994 in doubles: 488, where integer
        // arithmetic would give 490. Saved modes were made this way.
        {"a 490-point target on a 517-pixel edge",
         receiver(DevicePlatform::macOS, 517, 400, 60),
         {490, 240},
         expand({{Preset::native, 488, 378, 1.0}, {Preset::recommended, 488, 378, 2.0}}, {60, 30})},
        {"rate 45",
         receiver(DevicePlatform::macOS, 2560, 1600, 45),
         {8192, 240},
         expand({{Preset::native, 2560, 1600, 1.0},
                 {Preset::recommended, 2560, 1600, 2.0},
                 {Preset::largerText, 1920, 1200, 2.0}},
                {45, 30})},
        {"rate 30 alone",
         receiver(DevicePlatform::macOS, 2560, 1600, 120),
         {8192, 30},
         expand({{Preset::native, 2560, 1600, 1.0},
                 {Preset::recommended, 2560, 1600, 2.0},
                 {Preset::largerText, 1920, 1200, 2.0}},
                {30})},
        {"rate 24 alone",
         receiver(DevicePlatform::macOS, 2560, 1600, 24),
         {8192, 240},
         expand({{Preset::native, 2560, 1600, 1.0},
                 {Preset::recommended, 2560, 1600, 2.0},
                 {Preset::largerText, 1920, 1200, 2.0}},
                {24})},
    };
    for (const auto& row : rows) {
        const DisplayModeCatalog catalog(row.capabilities, row.limit);
        EXPECT_EQ(catalog.options, row.expected) << row.what;
        // The static builder and the constructor must agree, so one expectation covers both.
        EXPECT_EQ(DisplayModeCatalog::makeOptions(row.capabilities, row.limit), row.expected)
            << row.what;
        // Only the logical scales 1 and 2 are ever offered.
        for (const auto& option : catalog.options) {
            EXPECT_TRUE(option.mode.logicalScale == 1.0 || option.mode.logicalScale == 2.0)
                << row.what;
        }
    }
}

TEST(DisplayModeCatalog, RecommendedMode) {
    // Several options share the recommended preset; the one with the fastest rate comes first and
    // wins.
    EXPECT_EQ(DisplayModeCatalog(kIPad, {8192, 240}).recommendedMode(),
              (DisplayMode{1366, 1024, 1.0, 120}));
    // No recommended option: the first native one.
    EXPECT_EQ(DisplayModeCatalog(receiver(DevicePlatform::iPadOS, 640, 480, 60), {8192, 240})
                  .recommendedMode(),
              (DisplayMode{640, 480, 2.0, 60}));
    // A default-constructed catalog has no options to pick from, so the result is empty.
    EXPECT_EQ(DisplayModeCatalog().recommendedMode(), std::nullopt);
}

TEST(DisplayModeCatalog, OutOfRangeInputsGiveNothing) {
    struct Row {
        const char* what;
        ReceiverCapabilities capabilities;
        DisplayModeProfileLimit limit;
    };
    // Several rows break one bound while keeping the others. 8193 x 4000 is 32,772,000 pixels,
    // under the area cap, so the width alone fails; 8192 x 4097 is 33,562,624, over the cap with
    // both sides in range. 1700 / 400 is 4.25. At the int64 limit the product of the sides would
    // overflow, so the sides have to be refused before they are multiplied.
    const Row rows[] = {
        {"stream limit 300", receiver(DevicePlatform::iPadOS, 2732, 2048, 120, 300), {8192, 240}},
        {"profile below 320", kIPad, {319, 240}},
        {"profile refresh below 24", kIPad, {8192, 23}},
        {"native 319 wide", receiver(DevicePlatform::iPadOS, 319, 400, 60), {8192, 240}},
        {"native 8193 wide", receiver(DevicePlatform::iPadOS, 8193, 4000, 60), {8192, 240}},
        {"above 33,554,432 pixels", receiver(DevicePlatform::iPadOS, 8192, 4097, 60), {8192, 240}},
        {"wider than 4:1", receiver(DevicePlatform::iPadOS, 1700, 400, 60), {8192, 240}},
        {"taller than 1:4", receiver(DevicePlatform::iPadOS, 400, 1700, 60), {8192, 240}},
        {"refresh 20", receiver(DevicePlatform::iPadOS, 2732, 2048, 20), {8192, 240}},
        {"refresh 241", receiver(DevicePlatform::iPadOS, 2732, 2048, 241), {8192, 240}},
        {"negative sizes", receiver(DevicePlatform::iPadOS, -2732, -2048, 60), {8192, 240}},
        {"sizes at the int64 limit",
         receiver(DevicePlatform::iPadOS, std::numeric_limits<std::int64_t>::max(),
                  std::numeric_limits<std::int64_t>::max(), 60),
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()}},
    };
    for (const auto& row : rows) {
        const DisplayModeCatalog catalog(row.capabilities, row.limit);
        EXPECT_TRUE(catalog.options.empty()) << row.what;
        EXPECT_EQ(catalog.recommendedMode(), std::nullopt) << row.what;
    }
}

TEST(DisplayModeCatalog, OptionsAreIdentifiedByTheirMode) {
    const DisplayModeOption a{Preset::native, {2732, 2048, 2.0, 60}};
    const DisplayModeOption b{Preset::largerText, {2732, 2048, 2.0, 60}};
    // Two presets can lead to the same mode. They then share an id but stay unequal, since
    // equality also looks at the preset.
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    const DisplayModeCatalog catalog(kIPad, {8192, 240});
    const std::unordered_set<DisplayModeOption> options(catalog.options.begin(),
                                                        catalog.options.end());
    // Three presets at 120, 60 and 30 Hz make nine options, and none may collapse into another in
    // the set.
    EXPECT_EQ(options.size(), 9u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
