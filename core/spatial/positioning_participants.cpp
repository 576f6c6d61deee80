/*
 * Refuses a participant list by throwing at the first rule it breaks, so a normal return means the
 * session and devices can be used together.
 */
#include "core/spatial/positioning_participants.hpp"

#include <algorithm>

#include "core/acoustic/spatial_positioning_error.hpp"
#include "core/acoustic/spatial_positioning_limits.hpp"

namespace quorvel {

void validatePositioningParticipants(const Uuid& sessionID,
                                     std::span<const DeviceID> participantIDs) {
    using Error = SpatialPositioningError;
    using Case = SpatialPositioningErrorCase;
    using namespace SpatialPositioningLimits;
    if (sessionID.isZero()) throw Error(Case::invalidSessionID);
    const auto count = participantIDs.size();
    if (count < static_cast<std::size_t>(minimumParticipantCount) ||
        count > static_cast<std::size_t>(maximumParticipantCount)) {
        throw Error(Case::invalidParticipantCount);
    }
    // Compares each entry with those before it; the quadratic search stays tiny because the count
    // was bounded above.
    for (std::size_t i = 0; i < count; ++i) {
        if (std::find(participantIDs.begin(), participantIDs.begin() + static_cast<long>(i),
                      participantIDs[i]) != participantIDs.begin() + static_cast<long>(i)) {
            throw Error(Case::duplicateParticipant);
        }
    }
    // Runs after the duplicate search, so two unset identifiers are reported as
    // duplicateParticipant and a single one as unknownParticipant.
    for (const auto& id : participantIDs) {
        if (id.isZero()) throw Error(Case::unknownParticipant);
    }
}

}  // namespace quorvel
