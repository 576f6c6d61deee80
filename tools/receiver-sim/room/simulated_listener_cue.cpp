/*
 * Synthesises a listener's sound as mono float samples at the requested rate, with a seeded
 * generator supplying the random noise. A hand clap is noise alone, flat and then decaying, while
 * the other cue joins a noise burst to a harmonic tone. Each part's length is rounded to whole
 * samples first, so the output size follows from the rate.
 */
#include "tools/receiver-sim/room/simulated_listener_cue.hpp"

#include <cmath>
#include <numbers>
#include <random>

namespace quorvel::SimulatedListenerCue {

namespace {

constexpr double kClapBurstSeconds = 0.002;
constexpr double kClapDecaySeconds = 0.030;
constexpr double kPlosiveBurstSeconds = 0.005;
constexpr double kVoicedSeconds = 0.150;
constexpr double kVoiceFundamentalHz = 140;
constexpr int kVoiceHarmonics = 8;
// The vowel after the burst is quieter than the burst itself.
constexpr double kVoicedLevel = 0.35;

// Rounds to the nearest sample: 0.002 s at 48000 Hz gives 96, and 0.030 s gives 1440, so a clap is
// 1536 samples long.
std::size_t samplesIn(double seconds, double rate) {
    return static_cast<std::size_t>(std::llround(seconds * rate));
}

}  // namespace

std::vector<float> samples(ListenerAcousticCue cue, double sampleRateHz, double level,
                           std::uint64_t seed) {
    // The generator is local and freshly seeded, so calls share no state.
    std::mt19937_64 random(seed);
    // Gaussian noise scaled so that its peaks sit near `level`.
    std::normal_distribution<double> noise(0, 1.0 / 3);
    if (cue == ListenerAcousticCue::handClap) {
        const auto burst = samplesIn(kClapBurstSeconds, sampleRateHz);
        const auto decay = samplesIn(kClapDecaySeconds, sampleRateHz);
        std::vector<float> out(burst + decay);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // About −43 dB by the end of the decay.
            const double envelope =
                i < burst ? 1.0 : std::exp(-5.0 * static_cast<double>(i - burst) / decay);
            out[i] = static_cast<float>(level * envelope * noise(random));
        }
        return out;
    }
    const auto burst = samplesIn(kPlosiveBurstSeconds, sampleRateHz);
    const auto voiced = samplesIn(kVoicedSeconds, sampleRateHz);
    std::vector<float> out(burst + voiced);
    for (std::size_t i = 0; i < burst; ++i) {
        out[i] = static_cast<float>(level * noise(random));
    }
    for (std::size_t i = 0; i < voiced; ++i) {
        const double t = static_cast<double>(i) / sampleRateHz;
        // Rises over 10 ms and fades out with the syllable.
        const double envelope = std::min(t / 0.010, 1.0) * (1 - t / kVoicedSeconds);
        double voice = 0;
        for (int k = 1; k <= kVoiceHarmonics; ++k) {
            voice += std::sin(2 * std::numbers::pi * kVoiceFundamentalHz * k * t) / k;
        }
        // The harmonic sum stays below about 1.86, so halving it keeps the vowel's peak under
        // `level * kVoicedLevel`.
        out[burst + i] = static_cast<float>(level * kVoicedLevel * envelope * voice / 2);
    }
    return out;
}

}  // namespace quorvel::SimulatedListenerCue
