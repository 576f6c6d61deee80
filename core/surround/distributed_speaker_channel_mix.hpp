#pragma once

#include "core/support/json_coding.hpp"

namespace quorvel {

// One device's weights of the stereo source's left and right channels. Stored
// as given; the range check belongs to the configurations that carry it.
struct DistributedSpeakerChannelMix {
    double leftGain = 0;
    double rightGain = 0;

    bool operator==(const DistributedSpeakerChannelMix&) const = default;
};

inline void to_json(Json& j, const DistributedSpeakerChannelMix& value) {
    json::put(j, "leftGain", value.leftGain);
    json::put(j, "rightGain", value.rightGain);
}

inline void from_json(const Json& j, DistributedSpeakerChannelMix& value) {
    json::get(j, "leftGain", value.leftGain);
    json::get(j, "rightGain", value.rightGain);
}

}  // namespace quorvel
