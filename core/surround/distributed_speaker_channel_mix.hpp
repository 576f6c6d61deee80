#pragma once

#include "core/support/json_fwd.hpp"

namespace quorvel {

// One device's weights of the stereo source's left and right channels. Stored
// as given; the configurations that carry it run `validate`.
struct DistributedSpeakerChannelMix {
    double leftGain = 0;
    double rightGain = 0;

    // Throws DistributedStereoAudioError(invalidCalibrationPlan) unless both
    // gains are finite and within 0 to 1. Silence (0 and 0) passes here; only
    // a calibration plan refuses it for a playing device.
    void validate() const;

    bool operator==(const DistributedSpeakerChannelMix&) const = default;
};

QUORVEL_JSON_DECLARE(DistributedSpeakerChannelMix);

}  // namespace quorvel
