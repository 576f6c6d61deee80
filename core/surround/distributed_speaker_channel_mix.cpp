#include "core/surround/distributed_speaker_channel_mix.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(DistributedSpeakerChannelMix, leftGain, rightGain)

}  // namespace quorvel
