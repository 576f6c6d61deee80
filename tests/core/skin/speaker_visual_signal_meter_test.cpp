/*
 * Follows audio from samples to display levels. The meter splits two channels into bands and
 * gathers a window of energies, which reading returns and restarts. The envelope follower turns
 * such a window into decibel-scaled levels and moves its stored state towards them by an amount
 * that depends on the time step. Level construction clamps the fields and refuses the active flag
 * when there is nothing to show.
 */
#include "core/skin/speaker_visual_signal_meter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Recovers a filter's edge frequency by inverting coefficient = 1 - exp(-2π × edge / fs). At 48
// kHz, 0.00912 gives about 70 Hz.
double edgeOf(float coefficient, double fs) {
    return -std::log(1.0 - coefficient) * fs / (2.0 * std::numbers::pi);
}

TEST(SpeakerVisualSignalMeter, EdgesFollowRateAndCutoffRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double rate, cutoff, usedRate;
        // The rows keep the five edges ascending for extreme cutoffs: sub-bass moves to 1 Hz below
        // a low cutoff, and low-mid to 1 Hz above a high one. At 8 kHz the cap is 0.45 × 8000 =
        // 3600 Hz, under half the sample rate.
        double edges[5];
    } cases[] = {
        {"48 kHz, 160 Hz", 48000, 160, 48000, {70, 160, 500, 2000, 6000}},
        {"rate 0 uses 8 kHz; high-mid capped at 0.45 fs", 0, 160, 8000, {70, 160, 500, 2000, 3600}},
        {"NaN rate uses 48 kHz", nan, 160, 48000, {70, 160, 500, 2000, 6000}},
        {"cutoff 20 uses 40, sub-bass 39", 48000, 20, 48000, {39, 40, 500, 2000, 6000}},
        {"cutoff 700 moves low-mid to 701", 48000, 700, 48000, {70, 700, 701, 2000, 6000}},
        {"NaN cutoff is 160", 48000, nan, 48000, {70, 160, 500, 2000, 6000}},
    };
    for (const auto& c : cases) {
        SpeakerVisualSignalMeter meter(c.rate, c.cutoff);
        const auto& k = meter.coefficients();
        const float got[] = {k.subBass, k.bass, k.lowMid, k.mid, k.highMid};
        for (int i = 0; i < 5; ++i) {
            // The tolerance is relative to the edge, since the coefficients are floats and the
            // logarithm passes their rounding on.
            EXPECT_NEAR(edgeOf(got[i], c.usedRate), c.edges[i], c.edges[i] * 1e-4)
                << c.what << " edge " << i;
        }
    }
    SpeakerVisualSignalMeter standard(48000, 160);
    EXPECT_NEAR(standard.coefficients().subBass, 0.00912, 1e-5);
    EXPECT_NEAR(standard.coefficients().highMid, 0.54406, 1e-5);
}

TEST(SpeakerVisualSignalMeter, WindowsClampInputAndRestart) {
    SpeakerVisualSignalMeter meter(48000, 160);
    EXPECT_EQ(meter.frameStatistics(), SpeakerVisualFrameStatistics::silent());
    for (int i = 0; i < 480; ++i) {
        // The sign flips every 24 samples. After 1.5 is clamped to 1, every left sample has
        // magnitude 1, so its root mean square is 1. The NaN right channel counts as 0, which
        // leaves a mid signal of ±0.5.
        const float x = (i / 24) % 2 == 0 ? 1.5f : -1.0f;  // over-range square wave
        meter.process(x, std::numeric_limits<float>::quiet_NaN());
    }
    auto stats = meter.frameStatistics();
    EXPECT_EQ(stats.frameCount, 480);
    EXPECT_FLOAT_EQ(stats.peak, 1.0f);
    EXPECT_NEAR(stats.leftChannelEnergy.overall, 1.0f, 1e-6);
    EXPECT_EQ(stats.rightChannelEnergy.overall, 0.0f);
    EXPECT_NEAR(stats.stereoMidEnergy, 0.5f, 1e-6);
    // The previous read emptied the window, so a second read with no samples between counts 0
    // frames.
    EXPECT_EQ(meter.frameStatistics().frameCount, 0);

    // A constant input settles into the sub-bass band alone.
    for (int i = 0; i < 48000; ++i) meter.process(0.5f, 0.5f);
    // Drops the window holding the filters' start-up transient, which would put energy into the
    // upper bands. Reading restarts the sums but leaves the filters settled.
    meter.frameStatistics();
    for (int i = 0; i < 4800; ++i) meter.process(0.5f, 0.5f);
    stats = meter.frameStatistics();
    EXPECT_NEAR(stats.leftChannelEnergy.subBass, 0.5f, 1e-3);
    EXPECT_LT(stats.leftChannelEnergy.bass, 1e-3f);
    EXPECT_LT(stats.leftChannelEnergy.high, 1e-3f);
}

SpeakerVisualFrameStatistics uniform(float overall, float peak) {
    return SpeakerVisualFrameStatistics::uniform(480, overall, peak, 0);
}

TEST(SpeakerVisualEnvelopeFollower, DecibelTargetsAndIntervalClamps) {
    struct Case {
        const char* what;
        float overall;
        double interval;
        double expectedStep;  // of the rms field towards its target from silence
        // Targets map -60 to 0 dBFS onto 0 to 1, so -20 dBFS gives 40 / 60. From silence one step
        // covers 1 - exp(-interval / 0.028) of the way: about 0.696 for 1/30 s.
        float target;
    } cases[] = {
        {"0 dBFS maps to 1", 1.0f, 0.25, 1 - std::exp(-0.25 / 0.028), 1.0f},
        {"-20 dBFS maps to 2/3", 0.1f, 0.25, 1 - std::exp(-0.25 / 0.028), 2.0f / 3},
        {"below 0.001 maps to 0", 0.0009f, 0.25, 0, 0},
        {"NaN interval steps as 1/30 s", 1.0f, std::numeric_limits<double>::quiet_NaN(),
         1 - std::exp(-(1.0 / 30) / 0.028), 1.0f},
        {"10 s steps as 0.25 s", 1.0f, 10, 1 - std::exp(-0.25 / 0.028), 1.0f},
        {"tiny interval steps as 1/240 s", 1.0f, 0, 1 - std::exp(-(1.0 / 240) / 0.028), 1.0f},
    };
    for (const auto& c : cases) {
        // A fresh follower for each row keeps the start at silence, because the level carries over
        // between calls.
        SpeakerVisualEnvelopeFollower follower;
        auto level = follower.level(uniform(c.overall, c.overall), 1.0f, c.interval);
        EXPECT_NEAR(level.rms, c.target * c.expectedStep, 1e-5) << c.what;
    }
}

TEST(SpeakerVisualEnvelopeFollower, DecaysToSilenceAndGatesActivity) {
    SpeakerVisualEnvelopeFollower follower;
    auto level = follower.level(uniform(0.5f, 0.9f), 1.0f, 0.25);
    EXPECT_TRUE(level.isActive);
    int steps = 0;
    // The cap of 1000 steps makes a follower that fails to reach exact silence fail the test
    // instead of hanging it.
    while (follower.current() != ProgramAudioVisualLevel::silent() && steps < 1000) {
        level = follower.level(SpeakerVisualFrameStatistics::silent(), 1.0f, 0.25);
        ++steps;
    }
    EXPECT_LT(steps, 1000);
    EXPECT_GT(steps, 3) << "fields decay with their release times, not at once";
    EXPECT_FALSE(level.isActive);

    // Wide but quiet: no band above 0.02, so inactive despite the width.
    SpeakerVisualEnvelopeFollower quiet;
    auto band = SpeakerVisualBandEnergy::make(0, 0, 0, 0, 0, 0, 0.0011f);
    // An overall energy of 0.0011 is about -59.2 dBFS, which maps to roughly 0.014, below the 0.02
    // gate. Side energy with no mid energy makes the width large, yet width does not count as
    // activity.
    level = quiet.level({band, band, 0.0f, 0.5f, 0.0f, 480}, 1.0f, 0.25);
    EXPECT_GT(level.stereoWidth, 0.5f);
    EXPECT_FALSE(level.isActive);
}

TEST(ProgramAudioVisualLevel, ClampsAndNeedsSomethingToBeActive) {
    EXPECT_FALSE(
        ProgramAudioVisualLevel::make(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, true).isActive);
    // The request to be active holds here because the rms is still 1 after clamping, unlike the
    // call above where the fields are 0. NaN and -1 both become 0.
    auto level =
        ProgramAudioVisualLevel::make(2, std::nanf(""), 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, true);
    EXPECT_EQ(level.rms, 1.0f);
    EXPECT_EQ(level.peak, 0.0f);
    EXPECT_EQ(level.stereoWidth, 0.0f);
    EXPECT_TRUE(level.isActive);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
