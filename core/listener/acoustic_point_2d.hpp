#pragma once

#include <cmath>

#include "core/support/json_fwd.hpp"

namespace quorvel {

// A point of the room's horizontal plane, in metres. Plain value; any thread.
struct AcousticPoint2D {
    double xMeters = 0;
    double yMeters = 0;

    // Euclidean distance; hypot keeps large and tiny offsets from overflowing
    // or vanishing in the squares.
    double distance(const AcousticPoint2D& other) const {
        return std::hypot(xMeters - other.xMeters, yMeters - other.yMeters);
    }

    // As a microphone position: throws ListenerAcousticLocalizationError
    // (invalidPlacement) unless both coordinates are finite and within
    // ±20 m. Where the point lies against a search region is not judged.
    void validate() const;

    bool operator==(const AcousticPoint2D&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticPoint2D);

}  // namespace quorvel
