/*
 * Maps an orientation to JSON and checks its three angles against inclusive bounds, with one error
 * for whichever angle fails.
 */
#include "core/acoustic/acoustic_orientation.hpp"

#include <cmath>

#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticOrientation, yawDegrees, pitchDegrees, rollDegrees)

void AcousticOrientation::validate() const {
    // A NaN fails every comparison; an infinity its bound.
    const bool holds = std::fabs(yawDegrees) <= 180 && std::fabs(pitchDegrees) <= 90 &&
                       std::fabs(rollDegrees) <= 180;
    // Angles are not wrapped into range: a yaw of 190 is refused rather than read as -170.
    if (!holds) {
        throw AdaptiveAcousticSpaceValidationError(
            AdaptiveAcousticSpaceValidationErrorCase::invalidOrientation);
    }
}

}  // namespace quorvel
