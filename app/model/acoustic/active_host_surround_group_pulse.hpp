#pragma once

#include <map>

#include "core/clock/distributed_audio_clock_mapping.hpp"
#include "core/support/device_id.hpp"
#include "core/surround/surround_group_pulse.hpp"
#include "core/surround/surround_group_pulse_coordinator.hpp"

namespace quorvel {

// The running synchronized pulse. The keys of `prepares` are exactly the
// participants; `clockMappings` keeps each participant's device-clock mapping
// as it stood when its prepare was made and is never refreshed, which is why
// the device clock holds back for the participants while the pulse runs.
struct ActiveHostSurroundGroupPulse {
    SurroundGroupPulseCoordinator coordinator;
    std::map<DeviceID, SurroundGroupPulsePrepare> prepares;
    std::map<DeviceID, DistributedAudioClockMapping> clockMappings;
    std::map<DeviceID, SurroundGroupPulseReceipt> startedReceipts;

    bool involves(const DeviceID& receiver) const { return prepares.contains(receiver); }
};

}  // namespace quorvel
