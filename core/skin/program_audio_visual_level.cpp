/*
 * Builds and combines the level values behind the speaker skins, with the make functions clamping
 * what they are given. Band energies and frame statistics are RMS amplitudes, so joining them
 * averages squares and not the values themselves. Frame statistics hold one band set per channel
 * and pass scaling and merging on to it, weighting by frame count. Nothing here keeps state
 * between calls.
 */
#include "core/skin/program_audio_visual_level.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quorvel {

float clampUnitLevel(float value) {
    // Tested first because std::clamp would let NaN through. Infinity also becomes 0 here, not 1.
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, 0.0f, 1.0f);
}

ProgramAudioVisualLevel ProgramAudioVisualLevel::make(float rms, float peak, float subBass,
                                                      float bass, float lowMid, float mid,
                                                      float highMid, float high, float leftEnergy,
                                                      float rightEnergy, float stereoWidth,
                                                      float transient, float sustainedEnergy,
                                                      bool isActive) {
    ProgramAudioVisualLevel level;
    // Paired by index with `values` below, so a new field has to go into both arrays at the same
    // place.
    float* const fields[] = {&level.rms,
                             &level.peak,
                             &level.subBass,
                             &level.bass,
                             &level.lowMid,
                             &level.mid,
                             &level.highMid,
                             &level.high,
                             &level.leftEnergy,
                             &level.rightEnergy,
                             &level.stereoWidth,
                             &level.transient,
                             &level.sustainedEnergy};
    const float values[] = {rms,         peak,      subBass,        bass,       lowMid,
                            mid,         highMid,   high,           leftEnergy, rightEnergy,
                            stereoWidth, transient, sustainedEnergy};
    bool anyAboveZero = false;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        *fields[i] = clampUnitLevel(values[i]);
        // Looks at the stored value, so an input that was negative or not finite does not count as
        // sound.
        anyAboveZero = anyAboveZero || *fields[i] > 0;
    }
    level.isActive = isActive && anyAboveZero;
    return level;
}

SpeakerVisualBandEnergy SpeakerVisualBandEnergy::make(float subBass, float bass, float lowMid,
                                                      float mid, float highMid, float high,
                                                      float overall) {
    return {clampUnitLevel(subBass), clampUnitLevel(bass),    clampUnitLevel(lowMid),
            clampUnitLevel(mid),     clampUnitLevel(highMid), clampUnitLevel(high),
            clampUnitLevel(overall)};
}

// Going through make() caps the result: 0.6 scaled by 2 becomes 1, and a negative or non-finite
// factor gives silence.
SpeakerVisualBandEnergy SpeakerVisualBandEnergy::scaled(float factor) const {
    return make(subBass * factor, bass * factor, lowMid * factor, mid * factor, highMid * factor,
                high * factor, overall * factor);
}

SpeakerVisualBandEnergy SpeakerVisualBandEnergy::combined(const SpeakerVisualBandEnergy& other,
                                                          double weight, double otherWeight) const {
    const double w1 = std::max(weight, 0.0);
    const double w2 = std::max(otherWeight, 0.0);
    // Written as a negation so that a NaN weight ends here too, along with two zero weights that
    // would divide by 0.
    if (!(w1 + w2 > 0)) return zero();
    // Averages power, then returns to amplitude: 0.6 and 0 at equal weights give sqrt(0.18), about
    // 0.42, not 0.3.
    auto mix = [&](float a, float b) {
        return static_cast<float>(std::sqrt((w1 * a * a + w2 * b * b) / (w1 + w2)));
    };
    return make(mix(subBass, other.subBass), mix(bass, other.bass), mix(lowMid, other.lowMid),
                mix(mid, other.mid), mix(highMid, other.highMid), mix(high, other.high),
                mix(overall, other.overall));
}

SpeakerVisualFrameStatistics SpeakerVisualFrameStatistics::make(
    const SpeakerVisualBandEnergy& left, const SpeakerVisualBandEnergy& right,
    std::optional<float> midEnergy, float sideEnergy, float peak, std::int64_t frameCount) {
    SpeakerVisualFrameStatistics statistics;
    statistics.leftChannelEnergy = left;
    statistics.rightChannelEnergy = right;
    // Both channels must be stored before this line, because overallEnergy() reads them from
    // `statistics`.
    statistics.stereoMidEnergy = clampUnitLevel(midEnergy.value_or(statistics.overallEnergy()));
    statistics.stereoSideEnergy = clampUnitLevel(sideEnergy);
    statistics.peak = clampUnitLevel(peak);
    statistics.frameCount = std::max<std::int64_t>(frameCount, 0);
    return statistics;
}

SpeakerVisualFrameStatistics SpeakerVisualFrameStatistics::ofFrameCount(std::int64_t frameCount) {
    return make({}, {}, 0.0f, 0.0f, 0.0f, frameCount);
}

SpeakerVisualFrameStatistics SpeakerVisualFrameStatistics::uniform(std::int64_t frameCount,
                                                                   float level, float peak,
                                                                   float bassLevel) {
    // The overall value is `level` whatever `bassLevel` is, so the bass shows up in lowEndEnergy()
    // but not in overallEnergy().
    const auto channel =
        SpeakerVisualBandEnergy::make(0, bassLevel, level, level, level, level, level);
    return make(channel, channel, level, 0.0f, peak, frameCount);
}

// The power mean of the two channels: 0.8 on the left and silence on the right give sqrt(0.32),
// about 0.57.
float SpeakerVisualFrameStatistics::overallEnergy() const {
    const float l = leftChannelEnergy.overall;
    const float r = rightChannelEnergy.overall;
    return std::sqrt((l * l + r * r) / 2);
}

// Adds the power of the two lowest bands within each channel and averages over the channels only.
// The result is not clamped: with all four values at 1 it is sqrt(2), about 1.41.
float SpeakerVisualFrameStatistics::lowEndEnergy() const {
    const auto& l = leftChannelEnergy;
    const auto& r = rightChannelEnergy;
    return std::sqrt(
        (l.subBass * l.subBass + l.bass * l.bass + r.subBass * r.subBass + r.bass * r.bass) / 2);
}

SpeakerVisualFrameStatistics SpeakerVisualFrameStatistics::scaled(float factor) const {
    // The factor is limited to 0...1 first, so statistics can only be lowered: 1.5 leaves them as
    // they are. The frame count stays, as the window covers the same frames.
    const float f = clampUnitLevel(factor);
    return {leftChannelEnergy.scaled(f),
            rightChannelEnergy.scaled(f),
            clampUnitLevel(stereoMidEnergy * f),
            clampUnitLevel(stereoSideEnergy * f),
            clampUnitLevel(peak * f),
            frameCount};
}

SpeakerVisualFrameStatistics SpeakerVisualFrameStatistics::merged(
    const SpeakerVisualFrameStatistics& other) const {
    // An empty window adds nothing, not even its peak. Past these two checks both weights are
    // above 0, so `mix` cannot divide by 0.
    if (frameCount <= 0) return other;
    if (other.frameCount <= 0) return *this;
    const auto w1 = static_cast<double>(frameCount);
    const auto w2 = static_cast<double>(other.frameCount);
    // Weighted by frames: 100 frames at 0.5 and 300 at 0.1 give sqrt(28 / 400), about 0.26.
    auto mix = [&](float a, float b) {
        return clampUnitLevel(static_cast<float>(std::sqrt((w1 * a * a + w2 * b * b) / (w1 + w2))));
    };
    // The peak is the larger one, not an average. The summed frame count gives this result its
    // proper weight in a further merge, so windows can be folded in one after another.
    return {leftChannelEnergy.combined(other.leftChannelEnergy, w1, w2),
            rightChannelEnergy.combined(other.rightChannelEnergy, w1, w2),
            mix(stereoMidEnergy, other.stereoMidEnergy),
            mix(stereoSideEnergy, other.stereoSideEnergy),
            std::max(peak, other.peak),
            frameCount + other.frameCount};
}

}  // namespace quorvel
