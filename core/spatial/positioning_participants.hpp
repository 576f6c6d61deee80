#pragma once

#include <span>

#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The participant check of every multi-device ranging: a set session and
// two to four distinct, set devices. Throws SpatialPositioningError
// (invalidSessionID, invalidParticipantCount, duplicateParticipant,
// unknownParticipant, in that order). Any thread.
void validatePositioningParticipants(const Uuid& sessionID,
                                     std::span<const DeviceID> participantIDs);

}  // namespace quorvel
