#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/listener/listener_localization_messages.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The running listener localization: one attempt heard by every audio
// receiver of the speaker group, whose two ends give the direction.
struct ActiveHostListenerLocalization {
    ListenerLocalizationRequest localization;
    // In speaker order at the start; the first and the last are the two end
    // microphones.
    std::vector<DeviceID> participantIDs;
    std::map<DeviceID, ListenerMicrophoneCaptureRequest> captureRequests;
    // Kept for the record; no decision reads it.
    std::set<DeviceID> awaitingApprovalReceiverIDs;
    std::set<DeviceID> readyReceiverIDs;
    // The first accepted observation of each participant.
    std::map<DeviceID, ListenerArrivalObservation> observations;
    // Where the cue profile of this set of devices is stored.
    std::string cueProfileKey;
    // Set once the begin command went out.
    bool hasBegun = false;

    bool involves(const DeviceID& receiver) const { return captureRequests.contains(receiver); }
};

}  // namespace quorvel
