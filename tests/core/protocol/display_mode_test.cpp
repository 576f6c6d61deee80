/*
 * Pins down how a display mode derives its logical size, compares and hashes, travels as JSON and
 * gets validated. The first three tests use the value on its own, without calling validate, so the
 * logical size must give a defined answer even for sizes and scales that validate refuses. The
 * last test runs validate over a table and then returns to the logical size of the accepted modes,
 * which ties the two halves together.
 */
#include "core/display/display_mode.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/protocol/display_payload_validation.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/protocol/validation_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = ProtocolValidationErrorCase;

TEST(DisplayMode, LogicalSizeRoundsHalfAwayFromZero) {
    struct Row {
        std::int64_t pixels;
        double scale;
        std::int64_t expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The quotient goes to the nearest integer: 2560 / 1.5 is 1706.67 and gives 1707. The answer
    // is 0 for pixels at or below zero, for a scale that is zero, negative or not finite, and for
    // a quotient too large for the type: the int64 maximum over 0.5 is about 1.8e19, while an
    // int64 ends near 9.2e18.
    const Row rows[] = {
        {2732, 2.0, 1366},
        {2048, 2.0, 1024},
        {1125, 2.0, 563},  // 562.5
        {2560, 1.5, 1707},
        {2560, 0.0, 0},
        {2560, -2.0, 0},
        {2560, inf, 0},
        {2560, std::numeric_limits<double>::quiet_NaN(), 0},
        {0, 2.0, 0},
        {-5, 2.0, 0},
        // A subnormal scale passes the scale check but the quotient overflows.
        {2560, std::numeric_limits<double>::denorm_min(), 0},
        {std::numeric_limits<std::int64_t>::max(), 0.5, 0},
    };
    for (const auto& row : rows) {
        DisplayMode mode{row.pixels, 100, row.scale, 60};
        EXPECT_EQ(mode.logicalWidth(), row.expected) << row.pixels << " at " << row.scale;
        // The row's pixels move to the other side, so the height must follow the same rule as the
        // width.
        DisplayMode tall{100, row.pixels, row.scale, 60};
        EXPECT_EQ(tall.logicalHeight(), row.expected) << row.pixels << " at " << row.scale;
    }
    DisplayMode oneSideEmpty{0, 2048, 2.0, 60};
    EXPECT_EQ(oneSideEmpty.logicalWidth(), 0);
    EXPECT_EQ(oneSideEmpty.logicalHeight(), 1024);
}

TEST(DisplayMode, EqualityAndHashTreatNegativeZeroAsZero) {
    // The bits of 0.0 and -0.0 differ although == calls them equal, so a hash over the raw bytes
    // would split two equal modes and lose them in unordered containers.
    DisplayMode a{1920, 1080, 0.0, 60};
    DisplayMode b{1920, 1080, -0.0, 60};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DisplayMode>{}(a), std::hash<DisplayMode>{}(b));
    DisplayMode nan{1920, 1080, std::numeric_limits<double>::quiet_NaN(), 60};
    EXPECT_NE(nan, nan);
    EXPECT_NE((DisplayMode{1920, 1080, 2.0, 60}), (DisplayMode{1920, 1080, 2.0, 120}));
    EXPECT_NE(std::hash<DisplayMode>{}(DisplayMode{1920, 1080, 2.0, 60}),
              std::hash<DisplayMode>{}(DisplayMode{1080, 1920, 2.0, 60}));
}

TEST(DisplayMode, JsonHasTheFourMembersAllRequired) {
    DisplayMode mode{2732, 2048, 2.0, 120};
    EXPECT_EQ(encodeJsonText(mode),
              R"({"pixelWidth":2732,"pixelHeight":2048,"logicalScale":2.0,"refreshRate":120})");
    // Reading is looser than writing: another member order, an integer for the scale and an
    // unknown member are all accepted.
    EXPECT_EQ(
        decodeJsonText<DisplayMode>(
            R"({"refreshRate":120,"logicalScale":2,"pixelHeight":2048,"pixelWidth":2732,"x":1})"),
        mode);
    EXPECT_THROW(
        decodeJsonText<DisplayMode>(R"({"pixelWidth":1,"pixelHeight":1,"logicalScale":1})"),
        JsonCodingError);
    EXPECT_THROW(decodeJsonText<DisplayMode>(
                     R"({"pixelWidth":1.5,"pixelHeight":1,"logicalScale":1,"refreshRate":60})"),
                 JsonCodingError);
}

TEST(DisplayModeValidation, ChecksSizeAndScaleBeforeRefreshRate) {
    struct Row {
        const char* what;
        DisplayMode mode;
        std::optional<Case> expected;
    };
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    // 8192 x 4096 is 33,554,432 pixels and passes. One more line of pixels is refused although
    // neither side is too long by itself, so the product has a limit of its own.
    const Row rows[] = {
        {"1920x1080 at 0.5 and 240 Hz", {1920, 1080, 0.5, 240}, std::nullopt},
        {"8192x4096 is exactly the pixel limit", {8192, 4096, 1.0, 60}, std::nullopt},
        {"320x320 at scale 4", {320, 320, 4.0, 24}, std::nullopt},
        {"width 319", {319, 1080, 1.0, 60}, Case::invalidDisplayMode},
        {"height 8193", {1920, 8193, 1.0, 60}, Case::invalidDisplayMode},
        {"8192x4097 exceeds the pixel count", {8192, 4097, 1.0, 60}, Case::invalidDisplayMode},
        {"scale 4.01", {1920, 1080, 4.01, 60}, Case::invalidDisplayMode},
        {"scale 0.49", {1920, 1080, 0.49, 60}, Case::invalidDisplayMode},
        {"scale NaN",
         {1920, 1080, std::numeric_limits<double>::quiet_NaN(), 60},
         Case::invalidDisplayMode},
        {"scale infinite",
         {1920, 1080, std::numeric_limits<double>::infinity(), 60},
         Case::invalidDisplayMode},
        {"refresh 23", {1920, 1080, 1.0, 23}, Case::invalidRefreshRate},
        {"refresh 241", {1920, 1080, 1.0, 241}, Case::invalidRefreshRate},
        {"bad size wins over bad refresh", {100, 1080, 1.0, 23}, Case::invalidDisplayMode},
        // Extents whose product overflows 64 bits must still be refused, and
        // refused without undefined arithmetic.
        {"huge extents", {huge, huge, 1.0, 60}, Case::invalidDisplayMode},
        {"huge width, valid height", {huge, 2, 1.0, 60}, Case::invalidDisplayMode},
        {"negative extents", {-4096, -4096, 1.0, 60}, Case::invalidDisplayMode},
    };
    for (const auto& row : rows) {
        if (row.expected) {
            EXPECT_VALIDATION_ERROR(validate(row.mode), *row.expected) << row.what;
        } else {
            EXPECT_NO_THROW(validate(row.mode)) << row.what;
            // The smallest side over the largest scale that passes is 320 / 4.0 = 80, so an
            // accepted mode has no logical side below 80.
            EXPECT_GE(row.mode.logicalWidth(), 80) << row.what;
            EXPECT_GE(row.mode.logicalHeight(), 80) << row.what;
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
