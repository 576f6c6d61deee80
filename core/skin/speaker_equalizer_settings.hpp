#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/support/json_fwd.hpp"

namespace quorvel {

enum class SpeakerEqualizerPreset;

// The five-band equalizer every speaker of a group applies, gains in dB. The
// stored values are never repaired on construction or decoding: callers clamp
// before they apply them and validate what a peer sent.
struct SpeakerEqualizerSettings {
    static constexpr double maximumBoostDB = 3;
    static constexpr double maximumCutDB = 6;
    static constexpr double flatGainDB = 0;

    double bass80HzDB = flatGainDB;
    double warmth250HzDB = flatGainDB;
    double mid1kHzDB = flatGainDB;
    double presence4kHzDB = flatGainDB;
    double air12kHzDB = flatGainDB;

    std::array<double, 5> bandGains() const {
        return {bass80HzDB, warmth250HzDB, mid1kHzDB, presence4kHzDB, air12kHzDB};
    }

    // Each gain inside -6...+3 dB; a non-finite gain becomes flat rather than
    // an extreme, since it carries no intent.
    SpeakerEqualizerSettings clamped() const {
        auto clamp = [](double gain) {
            if (!std::isfinite(gain)) return flatGainDB;
            return std::clamp(gain, -maximumCutDB, maximumBoostDB);
        };
        return {clamp(bass80HzDB), clamp(warmth250HzDB), clamp(mid1kHzDB), clamp(presence4kHzDB),
                clamp(air12kHzDB)};
    }

    // Throws SpeakerEqualizerError(invalidGain) unless every gain is finite
    // and within -6...+3 dB, both ends included.
    void validate() const;

    bool isFlat() const {
        for (double gain : bandGains()) {
            if (!(std::fabs(gain) < 0.000001)) return false;
        }
        return true;
    }

    // Pre-gain that keeps the largest boost from clipping; never positive.
    double headroomGainDB() const {
        auto gains = bandGains();
        double largest = *std::max_element(gains.begin(), gains.end());
        return largest >= 0 ? -largest : 0;
    }

    // A clamped linear move from these settings (at 0) to `target` (at 1);
    // both are clamped first, the fraction is clamped to 0...1 and counts as
    // 1 when it is not finite.
    SpeakerEqualizerSettings interpolated(const SpeakerEqualizerSettings& target,
                                          double fraction) const;
    // The first preset (flat, vocal, concert, live) whose every gain lies
    // within `tolerance` of the clamped gains, both ends allowed.
    std::optional<SpeakerEqualizerPreset> matchingPreset(double tolerance) const;

    bool operator==(const SpeakerEqualizerSettings&) const = default;
};

QUORVEL_JSON_DECLARE(SpeakerEqualizerSettings);

}  // namespace quorvel
