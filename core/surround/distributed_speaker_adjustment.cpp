/*
 * Supplies the JSON mapping of a speaker adjustment and of the equalizer bands it holds, without
 * checking ranges.
 */
#include "core/surround/distributed_speaker_adjustment.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(DistributedAudioEQBand, centerFrequencyHz, gainDB)
QUORVEL_JSON_FIELDS(DistributedSpeakerAdjustment, deviceID, audioEnabled, role, channelMix,
                    stereoPan, additionalDelayMilliseconds, digitalGainDB, equalizerBands)

}  // namespace quorvel
