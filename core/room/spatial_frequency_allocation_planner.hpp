#pragma once

#include <functional>
#include <span>
#include <vector>

#include "core/acoustic/speaker_acoustic_capabilities.hpp"
#include "core/skin/material_frequency_band.hpp"
#include "core/skin/material_room_allowance.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// Spreads each correction band over the two to five speakers that reproduce
// it best where they stand: none for a speaker outside its reliable range,
// little for one in a deep null, less for one in a room peak. A proposal
// for the user's approval, never applied on its own. Plain values and one
// pure rule; any thread.

namespace quorvel {

struct SpatialFrequencySpeakerEvidence {
    DeviceID speakerDeviceID;
    SpeakerAcousticCapabilities capabilities;
    MaterialRoomAllowance room;
    // 0...1: the share asked of the speaker before room and range count.
    double requestedBaseWeight = 0;

    bool operator==(const SpatialFrequencySpeakerEvidence&) const = default;
};

struct SpatialFrequencyContribution {
    DeviceID speakerDeviceID;
    double normalizedWeight = 0;

    bool operator==(const SpatialFrequencyContribution&) const = default;
};

struct SpatialFrequencyBandAllocation {
    MaterialFrequencyBand band = MaterialFrequencyBand::subBass;
    // One per speaker, in the order of the evidence.
    std::vector<SpatialFrequencyContribution> contributions;
    // No speaker can carry the band; every weight is 0.
    bool isOmittedForSafety = false;

    bool operator==(const SpatialFrequencyBandAllocation&) const = default;
};

struct SpatialFrequencyAllocationProposal {
    Uuid revision;
    // Six, in band order.
    std::vector<SpatialFrequencyBandAllocation> allocations;
    bool requiresUserApproval = true;
    bool automaticApplicationAllowed = false;

    bool operator==(const SpatialFrequencyAllocationProposal&) const = default;
};

namespace SpatialFrequencyAllocationPlanner {

// Throws AdaptiveAcousticCorrectionError(invalidContext) for a count, a
// repeated speaker or a base weight outside 0...1, and the capabilities' or
// room conditions' own errors unchanged.
SpatialFrequencyAllocationProposal makeProposal(
    std::span<const SpatialFrequencySpeakerEvidence> evidence,
    const std::function<Uuid()>& makeIdentifier = Uuid::random);

}  // namespace SpatialFrequencyAllocationPlanner

QUORVEL_JSON_DECLARE(SpatialFrequencySpeakerEvidence);
QUORVEL_JSON_DECLARE(SpatialFrequencyContribution);
QUORVEL_JSON_DECLARE(SpatialFrequencyBandAllocation);
QUORVEL_JSON_DECLARE(SpatialFrequencyAllocationProposal);

}  // namespace quorvel
