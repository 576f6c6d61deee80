#pragma once

#include <map>
#include <set>
#include <string>

#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/receiver_speaker_test.hpp"
#include "core/surround/receiver_speaker_test_authorization.hpp"
#include "core/surround/speaker_identification_plan.hpp"

namespace quorvel {

// The running left/right speaker test: what each participant was asked to
// play and what it has confirmed so far. The keys of `expectedChannels` are
// exactly the participants.
struct ActiveHostSpeakerTest {
    Uuid testID;
    Uuid challengeID;
    std::map<DeviceID, std::set<ReceiverSpeakerTestChannel>> expectedChannels;
    std::map<DeviceID, std::string> roleNames;
    SpeakerIdentificationPlan identificationPlan;
    ReceiverSpeakerTestAuthorization authorization =
        ReceiverSpeakerTestAuthorization::userInitiated;
    std::map<DeviceID, ReceiverSpeakerTestReceipt> completedReceipts;

    bool involves(const DeviceID& receiver) const { return expectedChannels.contains(receiver); }
};

}  // namespace quorvel
