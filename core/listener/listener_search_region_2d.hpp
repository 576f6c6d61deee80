#pragma once

#include "core/listener/acoustic_point_2d.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The axis-aligned rectangle of the room plane, in metres, in which the
// listener is looked for. Plain value; any thread.
struct ListenerSearchRegion2D {
    double minimumX = 0;
    double maximumX = 0;
    double minimumY = 0;
    double maximumY = 0;

    double width() const { return maximumX - minimumX; }
    double height() const { return maximumY - minimumY; }

    // Edges included. A region whose minimum exceeds its maximum contains
    // nothing.
    bool contains(const AcousticPoint2D& point) const {
        return minimumX <= point.xMeters && point.xMeters <= maximumX &&
               minimumY <= point.yMeters && point.yMeters <= maximumY;
    }

    // Throws ListenerAcousticLocalizationError(invalidSearchRegion) unless
    // all four bounds are finite and the width and height each lie within
    // 0.25...20 m. Where the rectangle lies is not judged.
    void validate() const;

    bool operator==(const ListenerSearchRegion2D&) const = default;
};

QUORVEL_JSON_DECLARE(ListenerSearchRegion2D);

}  // namespace quorvel
