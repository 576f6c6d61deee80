#pragma once

#include <vector>

#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/surround/distributed_speaker_channel_mix.hpp"
#include "core/surround/distributed_speaker_role.hpp"

namespace quorvel {

// One room-correction band; a positive gain boosts it.
struct DistributedAudioEQBand {
    double centerFrequencyHz = 0;
    double gainDB = 0;

    bool operator==(const DistributedAudioEQBand&) const = default;
};

// How one device of a calibrated row plays. Built unchecked; the calibration
// plan's check holds every record to its ranges.
struct DistributedSpeakerAdjustment {
    DeviceID deviceID;
    bool audioEnabled = false;
    DistributedSpeakerRole role = DistributedSpeakerRole::displayOnly;
    DistributedSpeakerChannelMix channelMix;
    double stereoPan = 0;  // -1 (first, leftmost) to +1 (last); 0 when silent
    double additionalDelayMilliseconds = 0;
    double digitalGainDB = 0;                            // -15 to 0, never a boost
    std::vector<DistributedAudioEQBand> equalizerBands;  // ascending centre frequency

    bool operator==(const DistributedSpeakerAdjustment&) const = default;
};

QUORVEL_JSON_DECLARE(DistributedAudioEQBand);
QUORVEL_JSON_DECLARE(DistributedSpeakerAdjustment);

}  // namespace quorvel
