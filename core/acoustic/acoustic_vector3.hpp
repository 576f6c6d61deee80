#pragma once

#include "core/support/json_fwd.hpp"

namespace quorvel {

// A point (or an offset) of the listening room, in metres.
//
// The room frame, as every speaker and listener node states it: seen by a
// listener who faces the speakers, x runs to the right, y forward (from the
// listener towards the speakers) and z up, with the origin wherever the
// caller fixes it. Angles of an `AcousticOrientation` turn in the same frame:
// yaw counter-clockwise seen from above (from +x towards +y), 0 facing +x;
// pitch up from the horizontal plane; roll clockwise about the facing
// direction as seen from behind. No check depends on the frame; it only lets
// positions and orientations from different flows be compared.
//
// Plain value; any thread.
struct AcousticVector3 {
    double xMeters = 0;
    double yMeters = 0;
    double zMeters = 0;

    // Throws AdaptiveAcousticSpaceValidationError(invalidCoordinate) unless
    // every coordinate is finite and at most 100 m from the origin's plane.
    void validate() const;
    // Euclidean distance, as hypot of the horizontal hypot and the height
    // difference, so that neither overflows nor underflows in the squares.
    double distance(const AcousticVector3& other) const;

    bool operator==(const AcousticVector3&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticVector3);

}  // namespace quorvel
