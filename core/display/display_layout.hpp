#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// Geometry of the Mac's global display space: whole points, origin at the top
// left of the main display, x to the right, y downward. Plain values; any
// thread.
struct DisplayPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
    auto operator<=>(const DisplayPoint&) const = default;
};

struct DisplaySize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    auto operator<=>(const DisplaySize&) const = default;
};

// Half-open: rectangles that only share an edge or a corner do not intersect.
struct DisplayRectangle {
    DisplayPoint origin;
    DisplaySize size;

    constexpr std::int64_t maxX() const { return origin.x + size.width; }
    constexpr std::int64_t maxY() const { return origin.y + size.height; }
    constexpr bool intersects(const DisplayRectangle& other) const {
        return origin.x < other.maxX() && other.origin.x < maxX() && origin.y < other.maxY() &&
               other.origin.y < maxY();
    }

    bool operator==(const DisplayRectangle&) const = default;
};

enum class DisplayEdge { left, right, above, below };
QUORVEL_ENUM_NAMES(DisplayEdge, "left", "right", "above", "below");

// One display of the arrangement: the Mac main display (keyed by the host's
// own DeviceID) or one receiver's virtual display (keyed by the receiver's).
struct DisplayNode {
    DeviceID id;
    std::optional<std::uint32_t> displayID;  // absent until the display exists on the Mac
    std::string name;
    DisplayPoint origin;
    DisplaySize size;
    bool isPrimary = false;

    DisplayRectangle rectangle() const { return {origin, size}; }

    bool operator==(const DisplayNode&) const = default;
};

// The arrangement of the main display and the receivers' displays, in the
// order they were attached; also the payload of the layout control message.
// Decoding checks only the JSON types. Plain value; any thread.
struct DisplayLayout {
    std::vector<DisplayNode> displays;

    bool operator==(const DisplayLayout&) const = default;
};

QUORVEL_JSON_DECLARE(DisplayPoint);
QUORVEL_JSON_DECLARE(DisplaySize);
QUORVEL_JSON_DECLARE(DisplayRectangle);
QUORVEL_JSON_DECLARE(DisplayNode);
QUORVEL_JSON_DECLARE(DisplayLayout);

}  // namespace quorvel
