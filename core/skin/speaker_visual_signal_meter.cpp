/*
 * Turns stereo samples into smoothed levels for display. The meter filters each channel, sums
 * squared band values, and in frameStatistics converts the sums to RMS values and opens a new
 * window. The follower scales those statistics by a gain, maps them to decibel-based levels and
 * eases its stored levels toward them, so it needs windows in time order and the interval between
 * calls.
 */
#include "core/skin/speaker_visual_signal_meter.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace quorvel {
namespace {

// Smoothing factor of a one-pole low-pass filter: 160 Hz at 48000 Hz gives 1 - exp(-0.0209), about
// 0.0207. For a positive edge it lies between 0 and 1, so the filter approaches its input without
// overshooting.
float coefficientFor(double edgeHz, double sampleRate) {
    return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * edgeHz / sampleRate));
}

// Each filter state is computed from the previous one, so a single NaN let through would stay in
// the filters.
float sanitizedSample(float x) {
    if (!std::isfinite(x)) return 0;
    return std::clamp(x, -1.0f, 1.0f);
}

void advance(const SpeakerVisualFilterCoefficients& c, SpeakerVisualFilterState& y, float x,
             SpeakerVisualEnergyAccumulator& energy) {
    y.subBass += c.subBass * (x - y.subBass);
    y.bass += c.bass * (x - y.bass);
    y.lowMid += c.lowMid * (x - y.lowMid);
    y.mid += c.mid * (x - y.mid);
    y.highMid += c.highMid * (x - y.highMid);
    // Subtracting neighbouring low-pass outputs leaves the band between their edges, and the high
    // band is what the last filter held back. Rounding aside, the six bands add up to x. This
    // order must match sums below, because the loop pairs the arrays by index.
    const float bands[] = {y.subBass,
                           y.bass - y.subBass,
                           y.lowMid - y.bass,
                           y.mid - y.lowMid,
                           y.highMid - y.mid,
                           x - y.highMid,
                           x};
    double* const sums[] = {&energy.subBass, &energy.bass, &energy.lowMid, &energy.mid,
                            &energy.highMid, &energy.high, &energy.overall};
    for (std::size_t i = 0; i < std::size(bands); ++i) {
        const float squared = bands[i] * bands[i];
        *sums[i] += static_cast<double>(squared);
    }
}

// n must be above zero; frameStatistics returns early for an empty window.
float windowRms(double sum, double n) {
    return clampUnitLevel(static_cast<float>(std::sqrt(sum / n)));
}

SpeakerVisualBandEnergy windowEnergy(const SpeakerVisualEnergyAccumulator& e, double n) {
    return {windowRms(e.subBass, n), windowRms(e.bass, n),    windowRms(e.lowMid, n),
            windowRms(e.mid, n),     windowRms(e.highMid, n), windowRms(e.high, n),
            windowRms(e.overall, n)};
}

// -60 dBFS and below map to 0, 0 dBFS to 1.
float norm(double x) {
    if (!std::isfinite(x) || !(x > 0.001)) return 0;
    // An RMS of 0.1 is -20 dBFS and maps to 40 / 60, about 0.67.
    return std::clamp(static_cast<float>((20.0 * std::log10(x) + 60.0) / 60.0), 0.0f, 1.0f);
}

// Averages energy rather than amplitude: 1 and 0 give about 0.71, not 0.5.
float quadraticMean(float a, float b) {
    return std::sqrt((a * a + b * b) / 2);
}

struct Timing {
    double attack;
    double release;
};

// The exponential ties the step to elapsed time, not to the number of calls. With a 0.2 s release
// and a 1/30 s interval, one call closes about 15 percent of the gap.
float smoothed(float current, float target, Timing timing, double interval) {
    const double tau = current < target ? timing.attack : timing.release;
    const double step = (target - current) * (1.0 - std::exp(-interval / tau));
    return clampUnitLevel(static_cast<float>(current + step));
}

}  // namespace

SpeakerVisualSignalMeter::SpeakerVisualSignalMeter(double sampleRate, double bassCutoffHz) {
    const double fs =
        std::isfinite(sampleRate) ? std::clamp(sampleRate, 8000.0, 384000.0) : 48000.0;
    // Holds the edges below half the sample rate. At 8000 Hz the guard is 3600 Hz, which replaces
    // the 6000 Hz edge.
    const double guard = 0.45 * fs;
    double cutoff = 160;
    bool cutoffFinite = std::isfinite(bassCutoffHz);
    if (cutoffFinite) cutoff = bassCutoffHz <= 40 ? 40 : std::min(bassCutoffHz, 0.2 * fs);
    // Keeps the sub-bass edge at least 1 Hz below the cutoff: a cutoff of 40 gives 39, not 70. The
    // low-mid edge likewise stays above it, so a cutoff of 1000 moves that edge from 500 to 1001.
    const double subBassEdge =
        cutoffFinite ? std::min({guard, cutoff - 1, 70.0}) : std::min(guard, 70.0);
    coefficients_ = {coefficientFor(subBassEdge, fs), coefficientFor(std::min(guard, cutoff), fs),
                     coefficientFor(std::min(guard, std::max(500.0, cutoff + 1)), fs),
                     coefficientFor(std::min(guard, 2000.0), fs),
                     coefficientFor(std::min(guard, 6000.0), fs)};
}

void SpeakerVisualSignalMeter::process(float left, float right) {
    const float l = sanitizedSample(left);
    const float r = sanitizedSample(right);
    advance(coefficients_, leftFilter_, l, leftEnergy_);
    advance(coefficients_, rightFilter_, r, rightEnergy_);
    // Equal channels leave side at 0 and opposite channels leave mid at 0; halving keeps both
    // within -1...1.
    const float mid = (l + r) * 0.5f;
    const float side = (l - r) * 0.5f;
    stereoMidEnergySquared_ += static_cast<double>(mid * mid);
    stereoSideEnergySquared_ += static_cast<double>(side * side);
    maximumPeak_ = std::max(maximumPeak_, std::max(std::fabs(l), std::fabs(r)));
    ++accumulatedFrameCount_;
}

// Running real zero frames lets the filters decay and counts the silence in the window's averages.
// A zero or negative count does nothing.
void SpeakerVisualSignalMeter::processSilence(std::int64_t frameCount) {
    for (std::int64_t i = 0; i < frameCount; ++i) process(0, 0);
}

SpeakerVisualFrameStatistics SpeakerVisualSignalMeter::frameStatistics() {
    if (accumulatedFrameCount_ < 1) return SpeakerVisualFrameStatistics::silent();
    const auto n = static_cast<double>(accumulatedFrameCount_);
    SpeakerVisualFrameStatistics statistics{
        windowEnergy(leftEnergy_, n),          windowEnergy(rightEnergy_, n),
        windowRms(stereoMidEnergySquared_, n), windowRms(stereoSideEnergySquared_, n),
        clampUnitLevel(maximumPeak_),          accumulatedFrameCount_};
    // The filter states are left alone, since clearing them would put a jump into the next
    // window's bands.
    leftEnergy_ = {};
    rightEnergy_ = {};
    stereoMidEnergySquared_ = 0;
    stereoSideEnergySquared_ = 0;
    maximumPeak_ = 0;
    accumulatedFrameCount_ = 0;
    return statistics;
}

// Assigning a fresh meter clears filters, sums and count together. Its 48000 and 160 have no
// lasting effect, because the saved coefficients are put back.
void SpeakerVisualSignalMeter::reset() {
    const auto coefficients = coefficients_;
    *this = SpeakerVisualSignalMeter(48000, 160);
    coefficients_ = coefficients;
}

ProgramAudioVisualLevel SpeakerVisualEnvelopeFollower::level(
    const SpeakerVisualFrameStatistics& input, float gain, double intervalSeconds) {
    const SpeakerVisualFrameStatistics s = input.scaled(clampUnitLevel(gain));
    // A long pause counts as 0.25 s, and a zero or negative interval still moves the levels by a
    // 1/240 s step.
    const double interval = std::isfinite(intervalSeconds)
                                ? std::clamp(intervalSeconds, 1.0 / 240.0, 0.25)
                                : 1.0 / 30.0;
    const auto& l = s.leftChannelEnergy;
    const auto& r = s.rightChannelEnergy;

    const float rms = norm(quadraticMean(l.overall, r.overall));
    const float peak = norm(s.peak);
    const float bands[] = {
        norm(quadraticMean(l.subBass, r.subBass)), norm(quadraticMean(l.bass, r.bass)),
        norm(quadraticMean(l.lowMid, r.lowMid)),   norm(quadraticMean(l.mid, r.mid)),
        norm(quadraticMean(l.highMid, r.highMid)), norm(quadraticMean(l.high, r.high))};
    const float widthBase = s.stereoMidEnergy + s.stereoSideEnergy;
    // Mid 0.3 and side 0.1 give a width of 0.25; near silence the ratio would mean little, so it
    // is 0.
    const float width =
        widthBase > 0.0001f ? std::clamp(s.stereoSideEnergy / widthBase, 0.0f, 1.0f) : 0.0f;
    // targets, timings and fields share one index order, and the first eight entries must stay
    // rms, peak and the bands, because the silence and activity tests select them by position. The
    // transient target is the peak's excess over 0.72 of the rms: 0.9 and 0.5 give 0.54.
    const float targets[] = {rms,
                             peak,
                             bands[0],
                             bands[1],
                             bands[2],
                             bands[3],
                             bands[4],
                             bands[5],
                             norm(l.overall),
                             norm(r.overall),
                             width,
                             std::clamp(peak - 0.72f * rms, 0.0f, 1.0f),
                             rms};
    static constexpr Timing timings[] = {
        {0.028, 0.2},  {0.012, 0.13},  {0.026, 0.28}, {0.022, 0.24}, {0.025, 0.18},
        {0.018, 0.13}, {0.012, 0.09},  {0.008, 0.07}, {0.018, 0.15}, {0.018, 0.15},
        {0.1, 0.32},   {0.006, 0.055}, {0.18, 0.42}};
    float* const fields[] = {&level_.rms,
                             &level_.peak,
                             &level_.subBass,
                             &level_.bass,
                             &level_.lowMid,
                             &level_.mid,
                             &level_.highMid,
                             &level_.high,
                             &level_.leftEnergy,
                             &level_.rightEnergy,
                             &level_.stereoWidth,
                             &level_.transient,
                             &level_.sustainedEnergy};
    bool allBelowSilence = true;
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        *fields[i] = smoothed(*fields[i], targets[i], timings[i], interval);
        allBelowSilence = allBelowSilence && *fields[i] < 0.004f;
    }
    const bool silentTargets = std::all_of(targets, targets + 8, [](float t) { return t == 0; });
    // An exponential release only creeps toward zero, so the tail is cut once the targets are zero
    // and each smoothed field is under 0.004.
    if (silentTargets && allBelowSilence) {
        level_ = ProgramAudioVisualLevel::silent();
        return level_;
    }
    float largest = 0;
    bool loudBand = false;
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        if (std::isnan(*fields[i])) *fields[i] = 0;
        largest = std::max(largest, *fields[i]);
        if (i < 8) loudBand = loudBand || *fields[i] > 0.02f;
    }
    // Judged on smoothed levels, so activity outlasts the sound during release.
    level_.isActive = loudBand && largest > 0;
    return level_;
}

}  // namespace quorvel
