#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/receiver_speaker_test_authorization.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "core/surround/surround_group_pulse.hpp"

namespace quorvel {

struct SurroundGroupPulseParticipant {
    DeviceID receiverID;
    SurroundChannelRole channelRole = SurroundChannelRole::frontLeft;

    auto operator<=>(const SurroundGroupPulseParticipant&) const = default;
};

// One synchronized pulse to be played: who takes part with which channel, and
// the tone all of them play. Kept by the host inside its coordinator; never sent.
struct SurroundGroupPulsePlan {
    Uuid groupID;
    Uuid pulseID;
    Uuid challengeID;  // fresh per pulse; every receipt must carry it
    std::vector<SurroundGroupPulseParticipant> participants;  // 2 to 4, unique by receiver and role
    double frequencyHz = 0;
    std::uint64_t durationMilliseconds = 0;
    double targetPeakDBFS = 0;

    // Throws SurroundGroupPulseError: invalidIdentifier, invalidParticipantCount,
    // duplicateParticipant, duplicateChannelRole, invalidIdentifier for an
    // all-zero receiver (after the duplicate tests, so two zero receivers are
    // duplicates), invalidSignal.
    void validate() const;

    std::set<DeviceID> participantIDs() const;

    // The prepare for one participant, unchecked: the tone and identifiers
    // come from the plan, receiver and role from the participant, the rest as
    // passed. The participant count saturates at 255.
    SurroundGroupPulsePrepare makePrepare(const SurroundGroupPulseParticipant& participant,
                                          const Uuid& sessionID, const Bytes& audioSessionToken,
                                          const Uuid& clockGeneration,
                                          const Uuid& clockCalibrationID,
                                          ReceiverSpeakerTestAuthorization authorization,
                                          bool programAudioMustRemainMuted,
                                          bool microphoneInputMustNeverBeMonitored) const;

    bool operator==(const SurroundGroupPulsePlan&) const = default;
};

QUORVEL_JSON_DECLARE(SurroundGroupPulseParticipant);
QUORVEL_JSON_DECLARE(SurroundGroupPulsePlan);

}  // namespace quorvel
