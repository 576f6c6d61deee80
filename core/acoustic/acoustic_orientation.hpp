#pragma once

#include "core/support/json_fwd.hpp"

namespace quorvel {

// The direction a speaker or a listener faces, in degrees, in the room frame
// that `AcousticVector3` describes. Plain value; any thread.
struct AcousticOrientation {
    double yawDegrees = 0;
    double pitchDegrees = 0;
    double rollDegrees = 0;

    // Throws AdaptiveAcousticSpaceValidationError(invalidOrientation) unless
    // all three are finite, yaw and roll within −180...180 and pitch within
    // −90...90.
    void validate() const;

    bool operator==(const AcousticOrientation&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticOrientation);

}  // namespace quorvel
