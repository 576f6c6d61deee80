/*
 * Checks the description of one pulse and derives from it what the rest of the host side needs.
 * The coordinator validates the plan once and then compares its ready and completed sets with
 * participantIDs. Each participant's prepare is built from the shared identifiers and signal plus
 * the session values that the caller supplies.
 */
#include "core/surround/surround_group_pulse_plan.hpp"

#include <algorithm>
#include <limits>

#include "core/support/json_fields.hpp"
#include "core/surround/surround_group_pulse_error.hpp"

namespace quorvel {

void SurroundGroupPulsePlan::validate() const {
    using Case = SurroundGroupPulseErrorCase;
    const auto fail = [](Case c) { throw SurroundGroupPulseError(c); };
    if (groupID.isZero() || pulseID.isZero() || challengeID.isZero()) fail(Case::invalidIdentifier);
    if (participants.size() < SurroundGroupPulseLimits::minimumParticipantCount ||
        participants.size() > SurroundGroupPulseLimits::maximumParticipantCount) {
        fail(Case::invalidParticipantCount);
    }
    // The set merges equal IDs: three participants of which two share an ID give 2 against 3 and
    // are refused.
    if (participantIDs().size() != participants.size()) fail(Case::duplicateParticipant);
    std::set<SurroundChannelRole> roles;
    for (const auto& participant : participants) roles.insert(participant.channelRole);
    if (roles.size() != participants.size()) fail(Case::duplicateChannelRole);
    // Zero IDs are looked for after duplicates, so two participants with a zero ID are reported as
    // duplicateParticipant and a single one as invalidIdentifier.
    for (const auto& participant : participants) {
        if (participant.receiverID.isZero()) fail(Case::invalidIdentifier);
    }
    SurroundGroupPulseLimits::validateSignal(frequencyHz, durationMilliseconds, targetPeakDBFS);
}

std::set<DeviceID> SurroundGroupPulsePlan::participantIDs() const {
    std::set<DeviceID> ids;
    for (const auto& participant : participants) ids.insert(participant.receiverID);
    return ids;
}

// Validates neither the plan nor the result, and does not test that the participant belongs to the
// plan. The prepare's own validate judges the values put in here.
SurroundGroupPulsePrepare SurroundGroupPulsePlan::makePrepare(
    const SurroundGroupPulseParticipant& participant, const Uuid& sessionID,
    const Bytes& audioSessionToken, const Uuid& clockGeneration, const Uuid& clockCalibrationID,
    ReceiverSpeakerTestAuthorization authorization, bool programAudioMustRemainMuted,
    bool microphoneInputMustNeverBeMonitored) const {
    // The count travels in one byte, so it is capped before the cast. A list of 300 becomes 255
    // rather than wrapping to 44, and still fails the prepare's limit of 4; without the cap, 258
    // would wrap to a plausible 2.
    constexpr std::size_t largestCount = std::numeric_limits<std::uint8_t>::max();
    return {groupID,
            pulseID,
            challengeID,
            sessionID,
            participant.receiverID,
            audioSessionToken,
            clockGeneration,
            clockCalibrationID,
            participant.channelRole,
            static_cast<std::uint8_t>(std::min(participants.size(), largestCount)),
            authorization,
            frequencyHz,
            durationMilliseconds,
            targetPeakDBFS,
            programAudioMustRemainMuted,
            microphoneInputMustNeverBeMonitored};
}

QUORVEL_JSON_FIELDS(SurroundGroupPulseParticipant, receiverID, channelRole)
QUORVEL_JSON_FIELDS(SurroundGroupPulsePlan, groupID, pulseID, challengeID, participants,
                    frequencyHz, durationMilliseconds, targetPeakDBFS)

}  // namespace quorvel
