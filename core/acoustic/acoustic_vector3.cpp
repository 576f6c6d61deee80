/*
 * Maps a point to JSON, checks its coordinates and measures the straight-line distance between two
 * points. distance() does not call validate(), so unchecked coordinates go straight into its
 * result.
 */
#include "core/acoustic/acoustic_vector3.hpp"

#include <cmath>

#include "core/acoustic/adaptive_acoustic_space_limits.hpp"
#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticVector3, xMeters, yMeters, zMeters)

void AcousticVector3::validate() const {
    // The limit holds for each axis alone, so a corner point with all three coordinates at the
    // limit passes although it lies farther from the origin.
    constexpr double limit = AdaptiveAcousticSpaceLimits::maximumCoordinateMagnitudeMeters;
    for (const double coordinate : {xMeters, yMeters, zMeters}) {
        // A NaN fails the comparison, an infinity the bound.
        if (!(std::fabs(coordinate) <= limit)) {
            throw AdaptiveAcousticSpaceValidationError(
                AdaptiveAcousticSpaceValidationErrorCase::invalidCoordinate);
        }
    }
}

double AcousticVector3::distance(const AcousticVector3& other) const {
    // Differences of 3, 4 and 12 m give 5 m in the horizontal plane and 13 m in all.
    return std::hypot(std::hypot(xMeters - other.xMeters, yMeters - other.yMeters),
                      zMeters - other.zMeters);
}

}  // namespace quorvel
