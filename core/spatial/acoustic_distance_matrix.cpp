/*
 * Supplies the JSON field lists for the distance table and finds one pair's entry by a linear
 * search that returns a copy.
 */
#include "core/spatial/acoustic_distance_matrix.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticPairDistance, firstID, secondID, distanceMeters, confidence,
                    sampleCount)
QUORVEL_JSON_FIELDS(AcousticDistanceMatrix, sessionID, participantIDs, pairs, confidence)

std::optional<AcousticPairDistance> AcousticDistanceMatrix::pair(const DeviceID& a,
                                                                 const DeviceID& b) const {
    for (const auto& entry : pairs) {
        // Both orientations are tried because callers need not know which device the entry stores
        // first.
        if ((entry.firstID == a && entry.secondID == b) ||
            (entry.firstID == b && entry.secondID == a)) {
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace quorvel
