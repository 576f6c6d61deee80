/*
 * Ties the speaker test's command, control and receipt types to JSON by naming the members that
 * each one carries, with the step bound as a type of its own because a command holds a list of
 * them. No range is judged here.
 */
#include "core/surround/receiver_speaker_test.hpp"

#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ReceiverSpeakerTestStep, channel, frequencyHz, startOffsetMilliseconds,
                    durationMilliseconds, targetPeakDBFS)

QUORVEL_JSON_FIELDS(ReceiverSpeakerTestCommand, testID, challengeID, receiverID, videoSessionToken,
                    authorization, countdownMilliseconds, steps, programAudioMustRemainMuted,
                    microphoneInputMustNeverBeMonitored)

QUORVEL_JSON_UNLABELLED(ReceiverSpeakerTestControl::Start, command)
QUORVEL_JSON_FIELDS(ReceiverSpeakerTestControl::Cancel, testID, challengeID, receiverID)

namespace {
// Kept in the order of the variant's alternatives: index 0 is Start, index 1 is Cancel.
constexpr std::array<std::string_view, 2> kReceiverSpeakerTestControlCases{"start", "cancel"};
}  // namespace

QUORVEL_JSON_ONE_OF(ReceiverSpeakerTestControl, value, kReceiverSpeakerTestControlCases)

QUORVEL_JSON_FIELDS(ReceiverSpeakerTestReceipt, testID, challengeID, receiverID, phase,
                    renderedChannels, route, sampleRateHz, outputVolume, failure)

}  // namespace quorvel
