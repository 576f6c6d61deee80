#include "core/audio/program_audio_status.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioStatus, sessionID, receiverID, phase, outputVolume, failure,
                    clockGeneration, clockCalibrationID, outputLatencyMilliseconds, playbackHealth)

}  // namespace quorvel
