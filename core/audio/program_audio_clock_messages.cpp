#include "core/audio/program_audio_clock_messages.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioClockProbe, sessionID, receiverID, audioSessionToken,
                    clockGeneration, sequence, hostSentNanoseconds)

QUORVEL_JSON_FIELDS(ProgramAudioClockReply, sessionID, receiverID, audioSessionToken,
                    clockGeneration, sequence, hostSentNanoseconds, receiverReceivedNanoseconds,
                    receiverSentNanoseconds)

QUORVEL_JSON_FIELDS(ProgramAudioClockCalibration, sessionID, receiverID, audioSessionToken,
                    clockGeneration, calibrationID, mapping)

}  // namespace quorvel
