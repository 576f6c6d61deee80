#pragma once

#include "core/support/json_fwd.hpp"

namespace quorvel {

// One device's weights of the stereo source's left and right channels. Stored
// as given; the range check belongs to the configurations that carry it.
struct DistributedSpeakerChannelMix {
    double leftGain = 0;
    double rightGain = 0;

    bool operator==(const DistributedSpeakerChannelMix&) const = default;
};

QUORVEL_JSON_DECLARE(DistributedSpeakerChannelMix);

}  // namespace quorvel
