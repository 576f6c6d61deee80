/*
 * Turns a chirp specification into float samples. The specification is checked at the sample rate,
 * its length becomes a whole number of samples, and each sample is then a windowed sine computed
 * from its own index, so no rounding error builds up along the sweep. samples() only wraps
 * synthesize() with a fresh vector.
 */
#include "core/acoustic/acoustic_chirp_signal.hpp"

#include <cmath>
#include <numbers>

namespace quorvel::AcousticChirpSignal {

std::size_t sampleCount(const AcousticChirpSpecification& chirp, double sampleRate) {
    // At most 192000 Hz × 200 ms: the product always fits.
    const double count =
        std::round(sampleRate * static_cast<double>(chirp.durationMilliseconds) / 1000);
    return count < 1 ? 1 : static_cast<std::size_t>(count);
}

void synthesize(const AcousticChirpSpecification& chirp, double sampleRate,
                std::vector<float>& out) {
    // Runs before out is resized, so a refused chirp leaves the caller's buffer as it was.
    chirp.validate(sampleRate);
    const std::size_t count = sampleCount(chirp, sampleRate);
    const double amplitude = std::pow(10.0, chirp.targetPeakDBFS / 20);
    // The sweep spans the synthesized length, not the nominal one.
    const double seconds = static_cast<double>(count) / sampleRate;
    const double sweepRate = (chirp.endFrequencyHz - chirp.startFrequencyHz) / seconds;
    // With count - 1 the window falls to zero on both the first and the last sample. A single
    // sample would divide by zero, so the shortest chirps use 1.
    const double windowDenominator = count >= 3 ? static_cast<double>(count - 1) : 1.0;
    constexpr double twoPi = 2 * std::numbers::pi;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // The integral of a frequency that starts at startFrequencyHz and grows by sweepRate per
        // second, hence the half.
        const double phase = twoPi * (chirp.startFrequencyHz * t + (sweepRate / 2) * t * t);
        const double window =
            0.5 - 0.5 * std::cos(twoPi * static_cast<double>(i) / windowDenominator);
        out[i] = static_cast<float>(window * (amplitude * std::sin(phase)));
    }
}

std::vector<float> samples(const AcousticChirpSpecification& chirp, double sampleRate) {
    std::vector<float> out;
    synthesize(chirp, sampleRate, out);
    return out;
}

}  // namespace quorvel::AcousticChirpSignal
