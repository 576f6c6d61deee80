#pragma once

#include "core/listener/acoustic_point_2d.hpp"
#include "core/support/json_coding.hpp"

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

    bool operator==(const ListenerSearchRegion2D&) const = default;
};

inline void to_json(Json& j, const ListenerSearchRegion2D& value) {
    json::put(j, "minimumX", value.minimumX);
    json::put(j, "maximumX", value.maximumX);
    json::put(j, "minimumY", value.minimumY);
    json::put(j, "maximumY", value.maximumY);
}

inline void from_json(const Json& j, ListenerSearchRegion2D& value) {
    json::get(j, "minimumX", value.minimumX);
    json::get(j, "maximumX", value.maximumX);
    json::get(j, "minimumY", value.minimumY);
    json::get(j, "maximumY", value.maximumY);
}

}  // namespace quorvel
