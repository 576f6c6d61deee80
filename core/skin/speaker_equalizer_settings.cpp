#include "core/skin/speaker_equalizer_settings.hpp"

#include "core/skin/speaker_equalizer_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerEqualizerSettings, bass80HzDB, warmth250HzDB, mid1kHzDB, presence4kHzDB,
                    air12kHzDB)

void SpeakerEqualizerSettings::validate() const {
    for (double gain : bandGains()) {
        if (!std::isfinite(gain) || gain < -maximumCutDB || gain > maximumBoostDB) {
            throw SpeakerEqualizerError(SpeakerEqualizerErrorCase::invalidGain);
        }
    }
}

}  // namespace quorvel
