/*
 * Holds a device's two channel weights to one gain rule and supplies their JSON mapping.
 */
#include "core/surround/distributed_speaker_channel_mix.hpp"

#include <cmath>

#include "core/support/json_fields.hpp"
#include "core/surround/distributed_stereo_audio_error.hpp"

namespace quorvel {

namespace {

// Both 0 and 1 pass; NaN, infinities and negative values do not.
bool isGain(double value) {
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

}  // namespace

void DistributedSpeakerChannelMix::validate() const {
    if (!isGain(leftGain) || !isGain(rightGain)) {
        throw DistributedStereoAudioError(DistributedStereoAudioErrorCase::invalidCalibrationPlan);
    }
}

QUORVEL_JSON_FIELDS(DistributedSpeakerChannelMix, leftGain, rightGain)

}  // namespace quorvel
