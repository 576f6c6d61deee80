/*
 * Pins the arithmetic of a volume control: dial angle, steps, percentage and mute. These functions
 * share one rule for the volume, which is clamped to 0 through 1 with NaN counted as 0, before the
 * result is worked out. No state is kept, so the caller has to pass in the last audible volume
 * when unmuting.
 */
#include "core/skin/speaker_volume_control_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace geometry = SpeakerVolumeControlGeometry;
using enum SpeakerVolumeStepDirection;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(SpeakerVolumeControlGeometry, MapsVolumeToTheDialAndBack) {
    // The dial spans 270 degrees centred on 0.5, so 0.25 gives (0.25 - 0.5) × 270 = -67.5.
    // Infinities go to the matching end, but NaN goes to the quiet end.
    const std::pair<double, double> volumes[] = {
        {0.5, 0},      {0, -135},        {-1, -135},         {1, 135},    {2, 135},
        {0.25, -67.5}, {kInfinity, 135}, {-kInfinity, -135}, {kNaN, -135}};
    for (const auto& [volume, angle] : volumes) {
        EXPECT_EQ(geometry::angleDegrees(volume), angle) << volume;
    }
    const std::pair<double, double> angles[] = {{0, 0.5},       {-200, 0},       {200, 1},
                                                {-135, 0},      {135, 1},        {67.5, 0.75},
                                                {kInfinity, 1}, {-kInfinity, 0}, {kNaN, 0}};
    for (const auto& [angle, volume] : angles) {
        EXPECT_EQ(geometry::volume(angle), volume) << angle;
    }
}

TEST(SpeakerVolumeControlGeometry, StepsStayInRange) {
    EXPECT_EQ(geometry::steppedVolume(0.98, increase, 0.05), 1);
    EXPECT_EQ(geometry::steppedVolume(0.02, decrease), 0);
    // The default step is 0.05. This sum may round, hence the comparison within a few units in the
    // last place.
    EXPECT_DOUBLE_EQ(geometry::steppedVolume(0.5, increase), 0.55);
    // A negative or NaN step changes nothing, so an increase cannot lower the volume. An infinite
    // step is accepted and runs to the end of the range.
    EXPECT_EQ(geometry::steppedVolume(0.4, increase, -0.1), 0.4);
    EXPECT_EQ(geometry::steppedVolume(1.7, increase, -0.1), 1) << "unchanged after clamping";
    EXPECT_EQ(geometry::steppedVolume(0.4, decrease, kNaN), 0.4);
    EXPECT_EQ(geometry::steppedVolume(kNaN, increase, 0.05), 0.05);
    EXPECT_EQ(geometry::steppedVolume(0.4, increase, kInfinity), 1);
    EXPECT_EQ(geometry::steppedVolume(0.4, decrease, kInfinity), 0);
}

TEST(SpeakerVolumeControlGeometry, ShowsAPercentageRoundedHalfAway) {
    // Halves round up here: 0.125 is 12.5 percent and shows 13, and 0.005 shows 1. Rounding halves
    // to even would give 12 and 0.
    const std::pair<double, int> rows[] = {
        {-0.3, 0}, {1.7, 100}, {0.125, 13}, {0.004, 0},       {0.005, 1},
        {0.5, 50}, {1, 100},   {kNaN, 0},   {kInfinity, 100}, {-kInfinity, 0}};
    for (const auto& [volume, percent] : rows) {
        EXPECT_EQ(geometry::percentage(volume), percent) << volume;
    }
}

TEST(SpeakerVolumeControlGeometry, MutesAtTheThresholdAndUnmutesToARememberedVolume) {
    // The threshold itself is muted, so values up to and including 0.0005 count as silence.
    EXPECT_TRUE(geometry::isMuted(0.0005));
    EXPECT_FALSE(geometry::isMuted(0.0006));
    EXPECT_TRUE(geometry::isMuted(-1));
    EXPECT_TRUE(geometry::isMuted(kNaN)) << "a volume that is not a number plays nothing";
    EXPECT_FALSE(geometry::isMuted(kInfinity));

    struct Row {
        double current, lastAudible, result;
    };
    // An audible volume toggles to 0. A muted one returns to the remembered volume, clamped, so 3
    // gives 1. If the remembered volume is itself muted, as 0.0003 or NaN is, the fallback is 0.7;
    // otherwise unmuting would leave the control silent.
    const Row rows[] = {
        {0, 0.4, 0.4},       {0, 0, 0.7},        {0, 0.0003, 0.7}, {0.3, 0.9, 0},
        {0, 3, 1},           {0, kNaN, 0.7},     {kNaN, 0.4, 0.4}, {kNaN, kNaN, 0.7},
        {kInfinity, 0.4, 0}, {0.0005, 0.6, 0.6},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(geometry::toggledMuteVolume(row.current, row.lastAudible), row.result)
            << row.current << " remembering " << row.lastAudible;
    }
    EXPECT_EQ(geometry::clampedVolume(kNaN), 0);
    EXPECT_EQ(geometry::clampedVolume(kInfinity), 1);
}

TEST(SpeakerVolumeControlStyle, HasThreeCases) {
    EXPECT_EQ(allCases<SpeakerVolumeControlStyle>().size(), 3u);
    EXPECT_EQ(caseFromName<SpeakerVolumeControlStyle>("stepButtons"),
              SpeakerVolumeControlStyle::stepButtons);
    // An unknown name yields no value instead of a default style.
    EXPECT_EQ(caseFromName<SpeakerVolumeControlStyle>("knob"), std::nullopt);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
