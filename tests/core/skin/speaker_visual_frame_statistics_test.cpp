/*
 * Checks how per-window level statistics are built and combined. The factories clamp levels to 0
 * through 1 and frame counts to 0 or more, and derive a mid energy when none is given. Uniform
 * windows then feed the merge, which weighs energies by frame count, so its result depends on
 * those counts being right.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/skin/program_audio_visual_level.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Stats = SpeakerVisualFrameStatistics;

TEST(SpeakerVisualFrameStatistics, InitializersClampAndFillIn) {
    const auto left = SpeakerVisualBandEnergy::make(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.6f);
    const auto right = SpeakerVisualBandEnergy::make(0, 0, 0, 0, 0, 0, 0.8f);
    struct Case {
        const char* what;
        Stats value;
        float mid, side, peak;
        std::int64_t frames;
    };
    // Without a mid energy, the root mean square of the channels' overall values stands in: (0.36
    // + 0.64) / 2 = 0.5, whose root is about 0.707. A level that is not a number becomes 0, not
    // the upper limit.
    const Case cases[] = {
        {"no mid energy: the channels' overall energy",
         Stats::make(left, right, {}, 0.1f, 0.5f, 480), std::sqrt((0.36f + 0.64f) / 2), 0.1f, 0.5f,
         480},
        {"scalars clamped, negative count", Stats::make(left, right, 2.0f, -1.0f, NAN, -5), 1.0f,
         0.0f, 0.0f, 0},
        {"frame count alone", Stats::ofFrameCount(240), 0, 0, 0, 240},
        {"negative frame count alone", Stats::ofFrameCount(-1), 0, 0, 0, 0},
        {"uniform window", Stats::uniform(480, 0.5f, 0.9f, 0.25f), 0.5f, 0, 0.9f, 480},
        {"uniform window out of range", Stats::uniform(-3, 2.0f, 1.5f, NAN), 1.0f, 0, 1.0f, 0},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(c.value.stereoMidEnergy, c.mid) << c.what;
        EXPECT_EQ(c.value.stereoSideEnergy, c.side) << c.what;
        EXPECT_EQ(c.value.peak, c.peak) << c.what;
        EXPECT_EQ(c.value.frameCount, c.frames) << c.what;
    }
    EXPECT_EQ(Stats::ofFrameCount(240).leftChannelEnergy, SpeakerVisualBandEnergy::zero());

    // The last argument sets the bass band alone. Sub-bass stays 0 and the higher bands take the
    // overall level, so the low end comes to 0.25.
    const auto u = Stats::uniform(480, 0.5f, 0.9f, 0.25f);
    EXPECT_EQ(u.leftChannelEnergy,
              SpeakerVisualBandEnergy::make(0, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(u.rightChannelEnergy, u.leftChannelEnergy);
    EXPECT_FLOAT_EQ(u.lowEndEnergy(), 0.25f);
    EXPECT_FLOAT_EQ(u.overallEnergy(), 0.5f);
    const auto clamped = Stats::uniform(1, 2.0f, 0, NAN);
    EXPECT_EQ(clamped.leftChannelEnergy.bass, 0.0f) << "a bass level that is not finite is 0";
    EXPECT_EQ(clamped.leftChannelEnergy.high, 1.0f);

    // Uniform windows merge as their frame counts weigh them.
    const auto merged =
        Stats::uniform(100, 0.2f, 0.3f, 0).merged(Stats::uniform(300, 0.6f, 0.7f, 0));
    // Squares are averaged, not levels: (4 + 108) / 400 = 0.28, whose root is about 0.529, while a
    // weighted mean of the levels would give 0.5. The peak is the larger one and the counts add
    // up.
    EXPECT_FLOAT_EQ(merged.leftChannelEnergy.mid, std::sqrt((100 * 0.04f + 300 * 0.36f) / 400));
    EXPECT_EQ(merged.peak, 0.7f);
    EXPECT_EQ(merged.frameCount, 400);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
