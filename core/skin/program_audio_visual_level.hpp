#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

// One smoothed snapshot of the program audio for the speaker skins: every
// value in 0...1. Plain value; any thread.
struct ProgramAudioVisualLevel {
    float rms = 0;
    float peak = 0;
    float subBass = 0;
    float bass = 0;
    float lowMid = 0;
    float mid = 0;
    float highMid = 0;
    float high = 0;
    float leftEnergy = 0;
    float rightEnergy = 0;
    float stereoWidth = 0;
    float transient = 0;
    float sustainedEnergy = 0;
    bool isActive = false;

    // Clamps each value to 0...1 (not finite becomes 0); active only when the
    // flag is set and something is above 0.
    static ProgramAudioVisualLevel make(float rms, float peak, float subBass, float bass,
                                        float lowMid, float mid, float highMid, float high,
                                        float leftEnergy, float rightEnergy, float stereoWidth,
                                        float transient, float sustainedEnergy, bool isActive);
    static ProgramAudioVisualLevel silent() { return {}; }

    bool operator==(const ProgramAudioVisualLevel&) const = default;
};

// Root-mean-square amplitude per band of one channel over a window.
struct SpeakerVisualBandEnergy {
    float subBass = 0;
    float bass = 0;
    float lowMid = 0;
    float mid = 0;
    float highMid = 0;
    float high = 0;
    float overall = 0;

    static SpeakerVisualBandEnergy make(float subBass, float bass, float lowMid, float mid,
                                        float highMid, float high, float overall);
    static SpeakerVisualBandEnergy zero() { return {}; }

    SpeakerVisualBandEnergy scaled(float factor) const;
    // Per band sqrt((w1·a² + w2·b²) / (w1 + w2)); negative weights count as 0.
    SpeakerVisualBandEnergy combined(const SpeakerVisualBandEnergy& other, double weight,
                                     double otherWeight) const;

    bool operator==(const SpeakerVisualBandEnergy&) const = default;
};

// The result of one metering window.
struct SpeakerVisualFrameStatistics {
    SpeakerVisualBandEnergy leftChannelEnergy;
    SpeakerVisualBandEnergy rightChannelEnergy;
    float stereoMidEnergy = 0;
    float stereoSideEnergy = 0;
    float peak = 0;
    std::int64_t frameCount = 0;

    static SpeakerVisualFrameStatistics silent() { return {}; }
    // The three scalars clamped to 0...1, a negative count to 0; without a
    // mid energy, the window's overall energy stands in for it.
    static SpeakerVisualFrameStatistics make(const SpeakerVisualBandEnergy& left,
                                             const SpeakerVisualBandEnergy& right,
                                             std::optional<float> midEnergy, float sideEnergy,
                                             float peak, std::int64_t frameCount);
    // All zero over `frameCount` frames.
    static SpeakerVisualFrameStatistics ofFrameCount(std::int64_t frameCount);
    // A window in which both channels sit at `level` in every band but the
    // lowest two (no sub-bass, `bassLevel` of bass), centred (mid = level, no
    // side), with the given peak.
    static SpeakerVisualFrameStatistics uniform(std::int64_t frameCount, float level, float peak,
                                                float bassLevel);

    float overallEnergy() const;
    float lowEndEnergy() const;
    SpeakerVisualFrameStatistics scaled(float factor) const;
    SpeakerVisualFrameStatistics merged(const SpeakerVisualFrameStatistics& other) const;

    bool operator==(const SpeakerVisualFrameStatistics&) const = default;
};

// 0...1, a value that is not finite becoming 0: the clamp every level uses.
float clampUnitLevel(float value);

}  // namespace quorvel
