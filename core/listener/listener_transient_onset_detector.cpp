/*
 * Searches a recording for the first sudden sound that rises above the background and stays up for
 * two windows. detect() takes the opening stretch as background, derives an energy threshold and a
 * sample threshold from it, then steps through the rest window by window. A window loud enough,
 * with a loud enough successor, is searched for the first sample over the sample threshold, which
 * becomes the arrival. That onset is scored from its level above the background and its
 * peakedness, and the score decides between returning it and throwing signalNotFound.
 */
#include "core/listener/listener_transient_onset_detector.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/clock/clock_arithmetic.hpp"

namespace quorvel::ListenerTransientOnsetDetector {

namespace {

using Case = ListenerTransientDetectionErrorCase;

constexpr double kMinimumSampleRateHz = 8000;
constexpr double kMaximumSampleRateHz = 192000;
constexpr double kShortestSeconds = 0.2;
constexpr double kLongestSeconds = 3.1;
constexpr double kWindowSeconds = 0.005;
constexpr std::int64_t kMinimumWindowSamples = 32;
constexpr double kNoiseSeconds = 0.1;
constexpr std::int64_t kMinimumNoiseWindows = 4;
// Keeps silence from causing a division by zero or the logarithm of zero; as a level it is −120
// dB.
constexpr double kFloor = 0.000001;
constexpr double kEnergyFactor = 4.5;
constexpr double kEnergyThresholdFloor = 0.006;
constexpr double kFollowFactor = 0.55;
constexpr double kPeakFactor = 3;
constexpr double kSampleThresholdFloor = 0.01;
constexpr double kSnrOffsetDB = 8;
constexpr double kSnrSpanDB = 24;
constexpr double kSnrWeight = 0.65;
constexpr double kCrestWeight = 0.35;
constexpr double kCrestScale = 0.25;
constexpr double kClapCap = 1.0;
constexpr double kPlosiveCap = 0.85;
constexpr double kMinimumConfidence = 0.4;

[[noreturn]] void fail(Case c) {
    throw ListenerTransientDetectionError(c);
}

// Each sample widened to double, the squares summed in sample order: the
// receiver and the tests must agree to the last bit.
double rms(std::span<const float> samples, std::size_t start, std::size_t count) {
    double sum = 0;
    for (std::size_t i = start; i < start + count; ++i) {
        const double value = samples[i];
        sum += value * value;
    }
    return std::sqrt(sum / static_cast<double>(count));
}

double largestMagnitude(std::span<const float> samples, std::size_t start, std::size_t count) {
    double peak = 0;
    for (std::size_t i = start; i < start + count; ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(samples[i])));
    }
    return peak;
}

}  // namespace

ListenerTransientDetection detect(std::span<const float> samples, double sampleRate,
                                  ListenerAcousticCue cue) {
    // The rate comes first because the length limits below are computed from it, and converting a
    // non-finite product to an integer would be undefined.
    if (!std::isfinite(sampleRate) || sampleRate < kMinimumSampleRateHz ||
        sampleRate > kMaximumSampleRateHz) {
        fail(Case::invalidSamples);
    }
    const auto n = static_cast<std::int64_t>(samples.size());
    // At 48,000 Hz this accepts 9,600 to 148,800 samples, both ends included.
    if (n < static_cast<std::int64_t>(std::trunc(sampleRate * kShortestSeconds)) ||
        n > static_cast<std::int64_t>(std::trunc(sampleRate * kLongestSeconds))) {
        fail(Case::invalidSamples);
    }
    if (!std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); })) {
        fail(Case::invalidSamples);
    }

    // std::llround rounds halves away from zero; the window count is an
    // integer division of the rounded noise length.
    const std::int64_t window =
        std::max<std::int64_t>(std::llround(sampleRate * kWindowSeconds), kMinimumWindowSamples);
    // At 48,000 Hz a window is 240 samples and 4,800 / 240 gives 20 noise windows. The noise
    // stretch takes about half of the shortest recording accepted, so the reads below stay inside
    // the samples.
    const std::int64_t noiseWindows = std::max<std::int64_t>(
        std::llround(sampleRate * kNoiseSeconds) / window, kMinimumNoiseWindows);
    const auto w = static_cast<std::size_t>(window);
    const auto noiseLength = static_cast<std::size_t>(noiseWindows) * w;

    std::vector<double> noiseLevels;
    noiseLevels.reserve(static_cast<std::size_t>(noiseWindows));
    for (std::size_t k = 0; k < static_cast<std::size_t>(noiseWindows); ++k) {
        noiseLevels.push_back(rms(samples, k * w, w));
    }
    // The median keeps a single loud window from raising the background level. The peak on the
    // next line has no such protection: one click in the noise stretch raises the sample
    // threshold.
    const double backgroundRMS = std::max(median(noiseLevels), kFloor);
    const double backgroundPeak = largestMagnitude(samples, 0, noiseLength);

    // A background of 0.002 gives thresholds of 0.009 and, for the following window, 0.00495. A
    // background of 0.001 would give 0.0045, so the floor of 0.006 applies and the follower needs
    // 0.0033.
    const double energyThreshold = std::max(kEnergyFactor * backgroundRMS, kEnergyThresholdFloor);
    const double followThreshold = kFollowFactor * energyThreshold;
    const double sampleThreshold = std::max(kPeakFactor * backgroundPeak, kSampleThresholdFloor);

    const auto count = static_cast<std::size_t>(n);
    // Each window's level is computed once: a window's "next" is the
    // following window's "current", summed over the same samples in the same
    // order.
    double current = count >= noiseLength + 2 * w ? rms(samples, noiseLength, w) : 0;
    // Both windows must fit whole, so a remainder shorter than a window at the end is not
    // examined.
    for (std::size_t s = noiseLength; s + 2 * w <= count; s += w) {
        const double next = rms(samples, s + w, w);
        if (current >= energyThreshold && next >= followThreshold) {
            // Only the first window of the pair is searched. If none of its samples reaches the
            // threshold, the scan goes on and the successor gets its own turn.
            for (std::size_t i = s; i < s + w; ++i) {
                if (std::fabs(static_cast<double>(samples[i])) < sampleThreshold) continue;
                const double signalRMS = std::max(current, next);
                // Taken over both windows, so the peak may lie well after the arrival sample.
                const double peak = largestMagnitude(samples, s, 2 * w);
                const double snr = 20 * std::log10(signalRMS / backgroundRMS);
                // Worked example: a signal of 0.1 over a background of 0.01 is 20 dB, and (20 − 8)
                // / 24 = 0.5 contributes 0.325. With a peak of 0.3 the crest is 3, which
                // contributes 0.35 · 0.75 = 0.2625, for a confidence of 0.5875.
                const double snrPart =
                    kSnrWeight * std::clamp((snr - kSnrOffsetDB) / kSnrSpanDB, 0.0, 1.0);
                const double crest = peak / std::max(signalRMS, kFloor);
                const double crestPart = kCrestWeight * std::clamp(kCrestScale * crest, 0.0, 1.0);
                // The two weights add up to 1, so in effect only the plosive's cap lowers a score.
                const double cap = cue == ListenerAcousticCue::handClap ? kClapCap : kPlosiveCap;
                const double confidence = std::min(snrPart + crestPart, cap);
                if (confidence < kMinimumConfidence) fail(Case::signalNotFound);
                return {static_cast<std::int64_t>(i), snr, confidence,
                        20 * std::log10(std::max(peak, kFloor))};
            }
        }
        current = next;
    }
    // Reached when no pair of windows qualified, as with a silent recording, whose level of 0
    // stays below the threshold's floor.
    fail(Case::signalNotFound);
}

}  // namespace quorvel::ListenerTransientOnsetDetector
