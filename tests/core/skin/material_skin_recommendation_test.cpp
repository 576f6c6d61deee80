/*
 * Covers the path from audio level snapshots to a ranked list of skins. The accumulator turns
 * active snapshots into smoothed features and counts how many seconds it has analysed. The
 * recommendation engine scores the candidate skins from such features and derives a confidence
 * from the leader's margin and that duration. Most expected numbers are worked out by hand from
 * simple inputs, so a changed weight or time constant shows up as a failed value. The last tests
 * pin the skin names, styles and titles and the standard policy timings.
 */
#include "core/skin/material_skin_recommendation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "core/skin/auto_material_skin_policy.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bands that sum to 1 and values exact in float, so the targets are easy to
// follow by hand: low share 0.5, mid and high share 0.25, crest 0.5.
ProgramAudioVisualLevel musicLevel() {
    // The band values are powers of two, so converting them from float to double adds no error and
    // the tests can compare within 1e-12.
    ProgramAudioVisualLevel level;
    level.rms = 0.25f;
    level.peak = 0.5f;
    level.subBass = 0.25f;
    level.bass = 0.25f;
    level.lowMid = 0.125f;
    level.mid = 0.125f;
    level.highMid = 0.125f;
    level.high = 0.125f;
    level.stereoWidth = 0.5f;
    level.transient = 0.25f;
    level.sustainedEnergy = 0.5f;
    level.isActive = true;
    return level;
}

// Active but with no level set by hand, which separates silence that is analysed from a snapshot
// that is skipped.
ProgramAudioVisualLevel silentActiveLevel() {
    ProgramAudioVisualLevel level;
    level.isActive = true;
    return level;
}

TEST(MaterialSkinAnalysisAccumulator, InactiveSnapshotsAnalyseNothing) {
    MaterialSkinAnalysisAccumulator accumulator;
    auto level = musicLevel();
    // The level values stay those of music, so the flag alone must cause the snapshot to be
    // skipped.
    level.isActive = false;
    EXPECT_EQ(accumulator.add(level, 0.5), std::nullopt);
    EXPECT_EQ(accumulator.add(ProgramAudioVisualLevel::silent(), 0.5), std::nullopt);
    // Comparing with a fresh accumulator also shows that no analysed time was counted.
    EXPECT_EQ(accumulator, MaterialSkinAnalysisAccumulator{});
    EXPECT_EQ(accumulator.averages.spectralBalance, 0.5);
}

TEST(MaterialSkinAnalysisAccumulator, FirstActiveSnapshotTakesTheTargets) {
    MaterialSkinAnalysisAccumulator accumulator;
    auto features = accumulator.add(musicLevel(), 0.5);
    ASSERT_TRUE(features);
    EXPECT_DOUBLE_EQ(accumulator.analyzedDurationSeconds, 0.5);
    EXPECT_NEAR(features->bassEnergy, 0.3875, 1e-12);
    EXPECT_NEAR(features->spectralBalance, 0.35625, 1e-12);  // leaves its 0.5 start
    EXPECT_NEAR(features->transientDensity, 0.25, 1e-12);
    EXPECT_NEAR(features->dynamicRange, 0.5, 1e-12);
    EXPECT_NEAR(features->vocalPresence, 0.215, 1e-12);
    EXPECT_NEAR(features->stereoWidth, 0.5, 1e-12);
    EXPECT_NEAR(features->electronicTexture, 0.355, 1e-12);
    EXPECT_NEAR(features->acousticTexture, 0.4548, 1e-12);
    EXPECT_NEAR(features->clarity, 0.277625, 1e-12);

    // After a reset the next snapshot is taken as it is again.
    accumulator.reset();
    EXPECT_EQ(accumulator.features(), std::nullopt);
    // The first snapshot after a reset must replace the averages outright. Blending it with the
    // 0.5 start would leave the spectral balance above 0.
    accumulator.add(silentActiveLevel(), 0.5);
    EXPECT_EQ(accumulator.averages.bassEnergy, 0);
    EXPECT_EQ(accumulator.averages.spectralBalance, 0);
}

TEST(MaterialSkinAnalysisAccumulator, LaterSnapshotsMoveWithAnEightSecondConstant) {
    MaterialSkinAnalysisAccumulator accumulator;
    accumulator.add(musicLevel(), 0.5);
    // All bands 0 divide by 0.0001; a peak at 0 gives no crest.
    accumulator.add(silentActiveLevel(), 8);  // counts as 1 s
    // The 8 s interval is cut to 1 s, so the old averages keep exp(-1/8), about 0.8825 of their
    // weight. Bass energy falls from 0.3875 to about 0.342, and electronic texture moves from
    // 0.355 towards 0.2, reaching about 0.337.
    const double kept = std::exp(-1.0 / 8.0);
    EXPECT_NEAR(accumulator.averages.bassEnergy, 0.3875 * kept, 1e-12);
    EXPECT_NEAR(accumulator.averages.spectralBalance, 0.35625 * kept, 1e-12);
    EXPECT_NEAR(accumulator.averages.dynamicRange, 0.5 * kept, 1e-12);
    // Electronic target 0.2 (no crest), acoustic 0.24 * 0.8.
    EXPECT_NEAR(accumulator.averages.electronicTexture, 0.2 + (0.355 - 0.2) * kept, 1e-12);
    EXPECT_NEAR(accumulator.averages.acousticTexture, 0.192 + (0.4548 - 0.192) * kept, 1e-12);
    // 0.5 s from the first snapshot plus the bounded 1 s from the second.
    EXPECT_DOUBLE_EQ(accumulator.analyzedDurationSeconds, 1.5);
}

TEST(MaterialSkinAnalysisAccumulator, IntervalsAreBoundedAndDurationCapped) {
    struct Case {
        double interval;
        double counted;
    };
    // Finite intervals are held between 1/240 s and 1 s, so zero, negative and very short ones
    // count as 1/240. Infinity and NaN count as 1/30 s, which means infinity is not treated as a
    // long interval.
    const Case cases[] = {{0, 1.0 / 240}, {-3, 1.0 / 240},       {1.0 / 480, 1.0 / 240},
                          {5, 1},         {kInfinity, 1.0 / 30}, {kNaN, 1.0 / 30},
                          {0.25, 0.25}};
    for (const auto& c : cases) {
        // A new accumulator for each case, since the durations would otherwise add up.
        MaterialSkinAnalysisAccumulator accumulator;
        accumulator.add(musicLevel(), c.interval);
        EXPECT_DOUBLE_EQ(accumulator.analyzedDurationSeconds, c.counted) << c.interval;
    }
    MaterialSkinAnalysisAccumulator nearlyADay;
    nearlyADay.analyzedDurationSeconds = 86'399.5;
    // 86,399.5 + 1 would be 86,400.5, and the total stops at 86,400 exactly.
    nearlyADay.add(musicLevel(), 1);
    EXPECT_EQ(nearlyADay.analyzedDurationSeconds, 86'400);
}

TEST(MaterialSkinAudioFeatures, MakeClampsAndDecodingKeeps) {
    // Finite values are clamped to 0 to 1, while NaN and infinity both become 0. Infinity does not
    // become 1.
    auto features = MaterialSkinAudioFeatures::make(-0.3, 1.7, kNaN, kInfinity, 0.4, 0, 1, 0.5, 2);
    EXPECT_EQ(features, (MaterialSkinAudioFeatures{0, 1, 0, 0, 0.4, 0, 1, 0.5, 1}));

    // Decoding takes 1.5 and -1 as they are, so the engine can meet features outside 0 to 1 and
    // has to bound its scores itself.
    auto decoded = decodeJsonText<MaterialSkinAudioFeatures>(
        R"({"bassEnergy":1.5,"spectralBalance":-1,"transientDensity":0,"dynamicRange":0,)"
        R"("vocalPresence":0,"stereoWidth":0,"acousticTexture":0,"electronicTexture":0,"clarity":0})");
    EXPECT_EQ(decoded.bassEnergy, 1.5);
    EXPECT_EQ(decoded.spectralBalance, -1);
}

std::vector<MaterialSkinRecommendation> recommend(const MaterialSkinAudioFeatures& features,
                                                  std::vector<MaterialSpeakerSkinID> candidates,
                                                  double duration) {
    // Taking a vector lets the tests write their candidates as a braced list.
    return MaterialSkinRecommendationEngine::recommend(features, candidates, duration);
}

TEST(MaterialSkinRecommendationEngine, RanksExactlyTheCandidates) {
    using enum MaterialSpeakerSkinID;
    // Bright, clear and wide: the transparent skin would win if it were asked.
    const MaterialSkinAudioFeatures bright{0, 1, 0, 1, 0, 0.55, 1, 0, 1};
    // Establishes that the transparent skin does win these features when it is a candidate;
    // otherwise its absence from the next list would prove little.
    ASSERT_EQ(
        recommend(bright, {blackEbony, silverAluminum, brownPaulownia, transparentInternal}, 30)
            .front()
            .skinID,
        transparentInternal);
    // Black ebony is passed twice and must be ranked once, which gives three entries from four
    // candidates.
    auto group = recommend(bright, {blackEbony, silverAluminum, brownPaulownia, blackEbony}, 30);
    ASSERT_EQ(group.size(), 3u);
    for (const auto& entry : group) EXPECT_NE(entry.skinID, transparentInternal);
    EXPECT_GE(group[0].score, group[1].score);
    EXPECT_GE(group[1].score, group[2].score);
    EXPECT_TRUE(recommend(bright, {}, 30).empty());
}

TEST(MaterialSkinRecommendationEngine, EqualScoresGoByName) {
    using enum MaterialSpeakerSkinID;
    // Decoded features are not clamped: both scores clamp to exactly 1.
    MaterialSkinAudioFeatures saturated{};
    saturated.acousticTexture = 10;
    // With the 0.34 weight that silver aluminum has for this feature, 10 gives 3.4, far above the
    // score limit of 1.
    saturated.transientDensity = 10;
    auto ranked = recommend(saturated, {silverAluminum, brownPaulownia}, 30);
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].score, ranked[1].score);
    // Silver aluminum comes first in the input, so keeping the input order on a tie would fail
    // here.
    EXPECT_EQ(ranked[0].skinID, brownPaulownia);
    EXPECT_EQ(ranked[1].skinID, silverAluminum);
    EXPECT_EQ(ranked[0].confidence, 0);  // no lead
}

TEST(MaterialSkinRecommendationEngine, ConfidenceFollowsLeadAndDuration) {
    using enum MaterialSpeakerSkinID;
    MaterialSkinAudioFeatures tenth{};
    tenth.spectralBalance = 1.25;  // silver aluminum scores 0.08 * 1.25
    auto single = recommend(tenth, {silverAluminum}, 7.5);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_NEAR(single[0].score, 0.1, 1e-12);
    // A lone candidate leads by its whole score. The lead gives 0.1 / 0.2 = 0.5 and the duration
    // 7.5 / 15 = 0.5, and their product is 0.25.
    EXPECT_NEAR(single[0].confidence, 0.25, 1e-12);
    EXPECT_EQ(single[0].analyzedDurationSeconds, 7.5);

    // Brown paulownia scores 0.16 + 0.10 * 0.25; silver is lifted 0.05 above it.
    MaterialSkinAudioFeatures close = tenth;
    // Solves 0.1 + 0.34 * t = 0.235 for the transient density, about 0.397. The lead of 0.05 is a
    // quarter of 0.2 and 30 s is more than enough time, so the confidence is 0.25.
    close.transientDensity = (0.185 + 0.05 - 0.1) / 0.34;
    auto pair = recommend(close, {silverAluminum, brownPaulownia}, 30);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].skinID, silverAluminum);
    EXPECT_NEAR(pair[0].confidence, 0.25, 1e-9);
    // Confidence belongs to the leader; the runner-up gets 0 but still reports the analysed
    // duration.
    EXPECT_EQ(pair[1].confidence, 0);
    EXPECT_EQ(pair[1].analyzedDurationSeconds, 30);

    // A lead above 0.2 is full confidence once 15 s were analysed.
    MaterialSkinAudioFeatures loud{};
    loud.transientDensity = 1;
    loud.electronicTexture = 1;
    // Both parts are capped at 1: 20 s is more than the 15 s needed, and a surplus on one side
    // must not push the result above 1.
    EXPECT_EQ(recommend(loud, {silverAluminum}, 20)[0].confidence, 1);

    // Zero, negative and non-finite durations all count as nothing analysed, for the leader as
    // well, although it has a real lead here.
    for (double duration : {-1.0, 0.0, kInfinity, kNaN}) {
        for (const auto& entry : recommend(close, {silverAluminum, brownPaulownia}, duration)) {
            EXPECT_EQ(entry.confidence, 0) << duration;
            EXPECT_EQ(entry.analyzedDurationSeconds, 0) << duration;
        }
    }
}

TEST(MaterialSpeakerSkinID, NamesItsStyleAndTitle) {
    using enum MaterialSpeakerSkinID;
    const std::tuple<MaterialSpeakerSkinID, SpeakerSkinStyle, std::string_view> cases[] = {
        {blackEbony, SpeakerSkinStyle::blackEbony, "Black Ebony"},
        {silverAluminum, SpeakerSkinStyle::silverAluminum, "Silver Aluminum"},
        {brownPaulownia, SpeakerSkinStyle::brownPaulownia, "Brown Paulownia"},
        {transparentInternal, SpeakerSkinStyle::transparentInternal, "Transparent Internal"},
    };
    for (const auto& [skin, style, title] : cases) {
        EXPECT_EQ(speakerSkinStyle(skin), style) << title;
        // Skin and style are separate enums, and their case names have to stay equal.
        EXPECT_EQ(caseName(skin), caseName(style)) << title;
        EXPECT_EQ(materialSkinTitle(skin), title);
    }
}

TEST(AutoMaterialSkinPolicy, StandardTransitionIsOneAndAHalfSeconds) {
    // Being constexpr, this also requires that the standard policy can be built at compile time.
    constexpr auto standard = AutoMaterialSkinPolicy::standard();
    EXPECT_EQ(standard.audioTransitionMilliseconds, 1500);
    EXPECT_EQ(standard.visualTransitionMilliseconds, 1500);
    EXPECT_EQ(standard.minimumAnalysisSeconds, 15);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
