/*
 * Checks, blends and recognises sets of five band gains. validate refuses a bad set by throwing,
 * while interpolated and matchingPreset start from clamped copies instead. They all rely on the
 * band order of bandGains, which is also the field order in which a blended result is rebuilt.
 */
#include "core/skin/speaker_equalizer_settings.hpp"

#include "core/skin/speaker_equalizer_error.hpp"
#include "core/skin/speaker_equalizer_preset.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerEqualizerSettings, bass80HzDB, warmth250HzDB, mid1kHzDB, presence4kHzDB,
                    air12kHzDB)

void SpeakerEqualizerSettings::validate() const {
    for (double gain : bandGains()) {
        // NaN compares false against both limits, so without the finiteness test it would pass.
        if (!std::isfinite(gain) || gain < -maximumCutDB || gain > maximumBoostDB) {
            throw SpeakerEqualizerError(SpeakerEqualizerErrorCase::invalidGain);
        }
    }
}

SpeakerEqualizerSettings SpeakerEqualizerSettings::interpolated(
    const SpeakerEqualizerSettings& target, double fraction) const {
    const auto from = clamped().bandGains();
    const auto to = target.clamped().bandGains();
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 1.0;
    std::array<double, 5> moved{};
    for (std::size_t band = 0; band < moved.size(); ++band) {
        // Moving from 2 dB to -4 dB at 0.25 gives 2 + (-6) * 0.25 = 0.5 dB.
        moved[band] = from[band] + (to[band] - from[band]) * f;
    }
    return SpeakerEqualizerSettings{moved[0], moved[1], moved[2], moved[3], moved[4]}.clamped();
}

std::optional<SpeakerEqualizerPreset> SpeakerEqualizerSettings::matchingPreset(
    double tolerance) const {
    const auto gains = clamped().bandGains();
    for (SpeakerEqualizerPreset preset : allCases<SpeakerEqualizerPreset>()) {
        const auto presetGains = settings(preset).bandGains();
        bool matches = true;
        for (std::size_t band = 0; band < gains.size(); ++band) {
            // A negative or NaN tolerance makes this comparison false for each band, so no preset
            // matches.
            matches = matches && std::fabs(gains[band] - presetGains[band]) <= tolerance;
        }
        if (matches) return preset;
    }
    return std::nullopt;
}

}  // namespace quorvel
