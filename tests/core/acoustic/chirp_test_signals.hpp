#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "core/acoustic/acoustic_chirp_specification.hpp"

// Seeded test signals for the detector: white noise, noise in a chirp's
// band, and a chirp placed at a fractional sample offset.
namespace quorvel::test {

// A small, fast generator: the sweeps draw millions of samples under the
// sanitizers.
class NoiseSource {
public:
    explicit NoiseSource(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Uniform in -1 ... 1.
    double uniform() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<double>(state_ >> 11) / 4503599627370496.0 - 1.0;
    }
    // Approximately normal (sum of four uniforms), unit variance.
    double normal() { return (uniform() + uniform() + uniform() + uniform()) * std::sqrt(0.75); }

private:
    std::uint64_t state_;
};

inline std::vector<float> whiteNoise(std::size_t n, double rms, std::uint64_t seed) {
    NoiseSource source(seed);
    std::vector<float> out(n);
    for (auto& sample : out) sample = static_cast<float>(rms * source.normal());
    return out;
}

// The chirp's continuous sweep evaluated at (i − start) ÷ rate: a copy that
// starts between two samples.
inline void addChirp(std::vector<float>& capture, const AcousticChirpSpecification& chirp,
                     double rate, double start, double gain = 1) {
    const double seconds =
        std::round(rate * static_cast<double>(chirp.durationMilliseconds) / 1000) / rate;
    const double sweep = (chirp.endFrequencyHz - chirp.startFrequencyHz) / seconds;
    const double amplitude = gain * std::pow(10.0, chirp.targetPeakDBFS / 20);
    const auto first = static_cast<std::int64_t>(std::ceil(start));
    for (std::int64_t i = std::max<std::int64_t>(first, 0);
         i < static_cast<std::int64_t>(capture.size()); ++i) {
        const double t = (static_cast<double>(i) - start) / rate;
        if (t > seconds) break;
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / seconds);
        const double phase =
            2 * std::numbers::pi * (chirp.startFrequencyHz * t + sweep / 2 * t * t);
        capture[static_cast<std::size_t>(i)] +=
            static_cast<float>(window * amplitude * std::sin(phase));
    }
}

}  // namespace quorvel::test
