#pragma once

#include <cstdint>

#include "core/skin/program_audio_visual_level.hpp"

namespace quorvel {

struct SpeakerVisualFilterCoefficients {
    float subBass = 0;
    float bass = 0;
    float lowMid = 0;
    float mid = 0;
    float highMid = 0;
    bool operator==(const SpeakerVisualFilterCoefficients&) const = default;
};

using SpeakerVisualFilterState = SpeakerVisualFilterCoefficients;

struct SpeakerVisualEnergyAccumulator {
    double subBass = 0;
    double bass = 0;
    double lowMid = 0;
    double mid = 0;
    double highMid = 0;
    double high = 0;
    double overall = 0;
};

// Splits each channel of a stereo signal into six bands with a bank of
// one-pole low-pass filters and accumulates their energies over a window.
// Per frame: a handful of multiply-adds, no allocation, no transcendental
// function. Plain value: the owner serializes calls.
class SpeakerVisualSignalMeter {
public:
    SpeakerVisualSignalMeter(double sampleRate, double bassCutoffHz);

    void process(float left, float right);
    void processSilence(std::int64_t frameCount);
    // The frames since the previous call or reset; starts a new window but
    // keeps the filters running.
    SpeakerVisualFrameStatistics frameStatistics();
    void reset();

    const SpeakerVisualFilterCoefficients& coefficients() const { return coefficients_; }

private:
    SpeakerVisualFilterCoefficients coefficients_;
    SpeakerVisualFilterState leftFilter_;
    SpeakerVisualFilterState rightFilter_;
    SpeakerVisualEnergyAccumulator leftEnergy_;
    SpeakerVisualEnergyAccumulator rightEnergy_;
    double stereoMidEnergySquared_ = 0;
    double stereoSideEnergySquared_ = 0;
    float maximumPeak_ = 0;
    std::int64_t accumulatedFrameCount_ = 0;
};

// Maps each window onto a 60 dB scale and smooths every field with its own
// attack and release time. Plain value.
class SpeakerVisualEnvelopeFollower {
public:
    ProgramAudioVisualLevel level(const SpeakerVisualFrameStatistics& statistics, float gain,
                                  double intervalSeconds);
    void reset() { level_ = ProgramAudioVisualLevel::silent(); }
    const ProgramAudioVisualLevel& current() const { return level_; }

private:
    ProgramAudioVisualLevel level_;
};

}  // namespace quorvel
