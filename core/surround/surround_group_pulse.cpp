#include "core/surround/surround_group_pulse.hpp"

#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SurroundGroupPulsePrepare, groupID, pulseID, challengeID, sessionID, receiverID,
                    audioSessionToken, clockGeneration, clockCalibrationID, channelRole,
                    participantCount, authorization, frequencyHz, durationMilliseconds,
                    targetPeakDBFS, programAudioMustRemainMuted,
                    microphoneInputMustNeverBeMonitored)

QUORVEL_JSON_FIELDS(SurroundGroupPulseStart, groupID, pulseID, challengeID, sessionID, receiverID,
                    audioSessionToken, clockGeneration, clockCalibrationID,
                    targetHostPresentationTimeNanoseconds)

QUORVEL_JSON_FIELDS(SurroundGroupPulseCancel, groupID, pulseID, challengeID, sessionID, receiverID,
                    audioSessionToken)

QUORVEL_JSON_UNLABELLED(SurroundGroupPulseControl::Prepare, prepare)
QUORVEL_JSON_UNLABELLED(SurroundGroupPulseControl::StartAt, start)
QUORVEL_JSON_UNLABELLED(SurroundGroupPulseControl::Cancel, cancel)

namespace {
constexpr std::array<std::string_view, 3> kSurroundGroupPulseControlCases{"prepare", "startAt",
                                                                          "cancel"};
}  // namespace

QUORVEL_JSON_ONE_OF(SurroundGroupPulseControl, value, kSurroundGroupPulseControlCases)

QUORVEL_JSON_FIELDS(SurroundGroupPulseReceipt, groupID, pulseID, challengeID, sessionID, receiverID,
                    channelRole, phase, route, sampleRateHz, outputVolume,
                    targetHostPresentationTimeNanoseconds,
                    targetReceiverPresentationTimeNanoseconds, observedReceiverTimeNanoseconds,
                    failure)

}  // namespace quorvel
