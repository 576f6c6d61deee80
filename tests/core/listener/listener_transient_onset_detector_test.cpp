// Finding a clap's or a plosive's onset in a receiver's recording.
#include "core/listener/listener_transient_onset_detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Detector = ListenerTransientDetectionErrorCase;

// Turns both results of a detection into text, "at 12000" or the error's what(), so one comparison
// covers success and refusal. Exceptions of other types are not caught and fail the test.
std::string outcome(const std::vector<float>& samples, double rate,
                    ListenerAcousticCue cue = ListenerAcousticCue::handClap) {
    try {
        return "at " +
               std::to_string(
                   ListenerTransientOnsetDetector::detect(samples, rate, cue).arrivalSampleIndex);
    } catch (const ListenerTransientDetectionError& error) {
        return error.what();
    }
}

std::string refused(Detector c) {
    return ListenerTransientDetectionError(c).what();
}

// `count` samples of `level` from `start`.
void fill(std::vector<float>& samples, std::size_t start, std::size_t count, float level) {
    for (std::size_t i = start; i < start + count; ++i) samples[i] = level;
}

TEST(ListenerTransientOnsetDetector, AcceptsFromATenthOfASecondAndAHalfUpTo3Point1Seconds) {
    struct Row {
        double rate;
        std::size_t shortest;
        std::size_t longest;
    };
    // Digital silence is analysed (no onset) at every accepted length.
    const auto silent = refused(Detector::signalNotFound);
    const auto invalid = refused(Detector::invalidSamples);
    // The lengths are 0.2 s and 3.1 s at each rate: at 44,100 Hz that is 8,820 and 136,710
    // samples. One sample less or more must change the answer from signalNotFound to
    // invalidSamples.
    for (const Row& row : {Row{8000, 1600, 24800}, Row{44100, 8820, 136710},
                           Row{48000, 9600, 148800}, Row{192000, 38400, 595200}}) {
        EXPECT_EQ(outcome(std::vector<float>(row.shortest), row.rate), silent) << row.rate;
        EXPECT_EQ(outcome(std::vector<float>(row.shortest - 1), row.rate), invalid) << row.rate;
        EXPECT_EQ(outcome(std::vector<float>(row.longest), row.rate), silent) << row.rate;
        EXPECT_EQ(outcome(std::vector<float>(row.longest + 1), row.rate), invalid) << row.rate;
    }
    for (double rate : {7999.0, 192001.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()}) {
        // At 7,999 Hz these 9,600 samples last about 1.2 s, a fine length, so there the rate is
        // what gets refused.
        EXPECT_EQ(outcome(std::vector<float>(9600), rate), invalid) << rate;
    }
    std::vector<float> spoiled(9600);
    // A burst like this is a findable onset in the tests below. The bad value sits in the very
    // last sample, long after it, so the whole recording must be checked before an onset is
    // returned.
    fill(spoiled, 6000, 480, 0.5f);
    spoiled[9599] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(outcome(spoiled, 48000), invalid);
    spoiled[9599] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(outcome(spoiled, 48000), invalid);
}

TEST(ListenerTransientOnsetDetector, DigitalSilenceSetsTheFloors) {
    // At 48 kHz: 240-sample windows, 4,800 samples of background.
    std::vector<float> samples(48000);
    // 0.01f lies just below 0.01, so the peak sample is the next float up.
    const float justAboveThreshold = std::nextafter(0.01f, 1.0f);
    // Two whole windows at 0.006 just meet the lowest energy threshold, which applies because the
    // background is zero.
    fill(samples, 7200, 480, 0.006f);
    samples[7210] = justAboveThreshold;
    const auto found =
        ListenerTransientOnsetDetector::detect(samples, 48000, ListenerAcousticCue::handClap);
    // The arrival is the first sample over the sample threshold, not the start of its window,
    // which would be 7200.
    EXPECT_EQ(found.arrivalSampleIndex, 7210);
    EXPECT_DOUBLE_EQ(found.peakDBFS, 20 * std::log10(static_cast<double>(justAboveThreshold)));
    // The signal's level is about 0.006, so 75 dB means the background is taken as roughly
    // 0.000001 or less.
    EXPECT_GT(found.signalToNoiseRatioDB, 75);

    std::vector<float> quiet(48000);
    // The peak sample still clears 0.01, but the window's level is about 0.0059, under the 0.006
    // floor, so the energy test alone refuses it.
    fill(quiet, 7200, 480, 0.0059f);
    quiet[7210] = justAboveThreshold;
    quiet[7211] = 0.0f;  // keeps the first window's level below 0.006
    EXPECT_EQ(outcome(quiet, 48000), refused(Detector::signalNotFound));

    std::vector<float> noPeak(48000);
    // The reverse case: a level of 0.009 clears the energy floor, but no sample reaches 0.01.
    fill(noPeak, 7200, 480, 0.009f);
    EXPECT_EQ(outcome(noPeak, 48000), refused(Detector::signalNotFound));
}

TEST(ListenerTransientOnsetDetector, SkipsWhatIsNotASustainedBurstAboveTheBackgroundPeaks) {
    // A single loud window followed by silence is a click, not a cue.
    std::vector<float> click(48000);
    // 6000 is 25 × 240, so the burst fills exactly one window and the next is silent. The burst at
    // 12000 fills two windows and is accepted.
    fill(click, 6000, 240, 0.5f);
    fill(click, 12000, 480, 0.5f);
    EXPECT_EQ(outcome(click, 48000), "at 12000");

    // Background of sparse spikes: level 0.02 / √240, peak 0.02, so a
    // steady 0.05 passes the energy test and stays below the 0.06 sample
    // threshold.
    std::vector<float> spiky(48000);
    // One spike in each of the 20 background windows keeps the average level low while the peak
    // stays at 0.02. The sample threshold is three times that peak, 0.06.
    for (std::size_t k = 0; k < 20; ++k) spiky[k * 240 + 17] = 0.02f;
    fill(spiky, 6000, 480, 0.05f);
    fill(spiky, 12000, 480, 0.5f);
    EXPECT_EQ(outcome(spiky, 48000), "at 12000");
}

// The search stops at the first burst that passes both thresholds. If its confidence is too low
// the recording is refused, even though a much clearer burst follows at 24000.
TEST(ListenerTransientOnsetDetector, AWeakFirstOnsetEndsTheSearch) {
    // Background ±0.002: energy threshold 0.009, sample threshold 0.01.
    std::vector<float> samples(48000);
    // Alternating signs give every window the same level and peak, 0.002, so the thresholds can be
    // worked out exactly.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? 0.002f : -0.002f;
    // 0.0095 is just over the energy threshold of 0.009, and still under the sample threshold of
    // 0.01 until one sample is raised.
    fill(samples, 7200, 480, 0.0095f);
    samples[7300] = 0.0101f;  // 13.5 dB with a crest of 1.06: confidence 0.24
    fill(samples, 24000, 480, 0.5f);
    EXPECT_EQ(outcome(samples, 48000), refused(Detector::signalNotFound));
    // Puts the weak burst back to the background's magnitude. With nothing qualifying before it,
    // the burst at 24000 is now reached, which shows it was findable all along.
    fill(samples, 7200, 480, 0.002f);
    EXPECT_EQ(outcome(samples, 48000), "at 24000");
}

TEST(ListenerTransientOnsetDetector, TheCueOnlyCapsTheConfidence) {
    std::vector<float> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? 0.001f : -0.001f;
    fill(samples, 9600, 480, 0.2f);
    // The single peak lies 100 samples into the burst. It sets peakDBFS, since 20·log10(1.0) is 0,
    // but not the arrival, which stays at 9600 where 0.2 already passes.
    samples[9700] = 1.0f;
    const auto clap =
        ListenerTransientOnsetDetector::detect(samples, 48000, ListenerAcousticCue::handClap);
    const auto plosive =
        ListenerTransientOnsetDetector::detect(samples, 48000, ListenerAcousticCue::spokenPlosive);
    EXPECT_EQ(clap.arrivalSampleIndex, 9600);
    EXPECT_EQ(plosive.arrivalSampleIndex, clap.arrivalSampleIndex);
    EXPECT_EQ(plosive.signalToNoiseRatioDB, clap.signalToNoiseRatioDB);
    EXPECT_DOUBLE_EQ(clap.onsetConfidence, 1.0);
    // The same recording scores 1.0 as a clap, so 0.85 is the plosive's ceiling; index and
    // signal-to-noise ratio do not depend on the cue.
    EXPECT_EQ(plosive.onsetConfidence, 0.85);
    EXPECT_EQ(clap.peakDBFS, 0.0);
}

TEST(ListenerTransientOnsetDetector, At44Point1KilohertzTheEarliestOnsetIs4199) {
    std::vector<float> samples(44100);
    // 5 ms at this rate is 220.5 samples, rounded up to 221. Nineteen such windows fit in the
    // 4,410 samples of the first tenth of a second, and 19 × 221 = 4199. The burst of 442 is two
    // windows.
    fill(samples, 4199, 442, 0.5f);
    EXPECT_EQ(outcome(samples, 44100), "at 4199");
    std::vector<float> early(44100);
    // 199 of the loud samples fall before 4199 and count as background. Three times their peak is
    // 1.5, a sample threshold that 0.5 can never reach.
    fill(early, 4000, 642, 0.5f);  // loud already inside the background
    EXPECT_EQ(outcome(early, 44100), refused(Detector::signalNotFound));
}

// A clap: a 2 ms broadband burst decaying over 30 ms, in white noise.
std::vector<float> clapInNoise(std::mt19937& random, double rate, std::size_t length,
                               std::size_t onset, double noiseLevel, double clapLevel) {
    std::normal_distribution<double> gaussian(0, 1);
    std::vector<float> samples(length);
    for (auto& sample : samples) sample = static_cast<float>(noiseLevel * gaussian(random));
    const auto burst = static_cast<std::size_t>(rate * 0.002);
    const auto tail = static_cast<std::size_t>(rate * 0.03);
    for (std::size_t i = 0; i < tail && onset + i < length; ++i) {
        // The subtraction is unsigned and would wrap below zero, so it is used only once i has
        // reached burst. At 48 kHz burst is 96 and tail 1,440, so the envelope ends near
        // exp(-4.67), about 0.009.
        const double envelope = i < burst ? 1.0 : std::exp(-5.0 * (i - burst) / tail);
        samples[onset + i] += static_cast<float>(clapLevel * envelope * gaussian(random));
    }
    return samples;
}

TEST(ListenerTransientOnsetDetector, FindsASeededClapWhereItWasPut) {
    // The fixed seed repeats the same trials on each run with one standard library. The
    // distributions may map the same engine output differently in another library, so the checks
    // below use margins, not exact indices.
    std::mt19937 random(43);
    for (double rate : {44100.0, 48000.0}) {
        // Starting at 0.15 s keeps the clap out of the 0.1 s background, and stopping at 0.9 s
        // leaves room for its 30 ms tail.
        std::uniform_int_distribution<std::size_t> where(static_cast<std::size_t>(rate * 0.15),
                                                         static_cast<std::size_t>(rate * 0.9));
        for (int trial = 0; trial < 25; ++trial) {
            const std::size_t onset = where(random);
            const auto samples =
                clapInNoise(random, rate, static_cast<std::size_t>(rate), onset, 0.001, 0.1);
            const auto found = ListenerTransientOnsetDetector::detect(
                samples, rate, ListenerAcousticCue::handClap);
            // Within a quarter of a millisecond, never before the clap.
            EXPECT_GE(found.arrivalSampleIndex, static_cast<std::int64_t>(onset)) << onset;
            // The allowance is 12 samples at 48 kHz and 11 at 44.1 kHz, needed because the clap's
            // first random samples may be too small to cross the threshold.
            EXPECT_LE(found.arrivalSampleIndex, static_cast<std::int64_t>(onset + rate * 0.00025))
                << onset;
            // The clap starts at 100 times the noise level, or 40 dB; its decay within the window
            // takes part of that away.
            EXPECT_GT(found.signalToNoiseRatioDB, 30);
            EXPECT_GE(found.onsetConfidence, 0.8);
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
