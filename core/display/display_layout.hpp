#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/display/display_layout_error.hpp"
#include "core/display/saturating_arithmetic.hpp"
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

// Logical sizes keyed by display; ordered, so every scan over them repeats.
using DisplaySizes = std::map<DeviceID, DisplaySize>;

// Half-open: rectangles that only share an edge or a corner do not intersect.
// The far edges saturate at the int64 limits, so a decoded rectangle near them
// is compared, never wrapped around.
struct DisplayRectangle {
    DisplayPoint origin;
    DisplaySize size;

    constexpr std::int64_t maxX() const { return saturatingAdd(origin.x, size.width); }
    constexpr std::int64_t maxY() const { return saturatingAdd(origin.y, size.height); }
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
// Decoding checks only the JSON types; validate() is the check of a decoded or
// built layout. The Mac's other monitors are not nodes: operations take them
// as excluded rectangles. Mutating operations throw DisplayLayoutError and
// change nothing when they fail (shiftToAvoidOverlap excepted, see there).
// Plain value; any thread.
struct DisplayLayout {
    // The main display and 4 receiver displays.
    static constexpr std::size_t maximumDisplayCount = 5;

    std::vector<DisplayNode> displays;

    // The main display alone: a copy of `primary` marked primary at (0, 0).
    static DisplayLayout withPrimary(DisplayNode primary);

    // Appends `node` beside the anchor node on `edge`, `spacing` points away;
    // alignment 0 lines up the top (left) sides, 1 the bottom (right) sides,
    // anything between slides proportionally. Does not test for overlaps.
    void attach(DisplayNode node, const DeviceID& anchor, DisplayEdge edge, std::int64_t spacing,
                double alignment);
    // The primary node stays at (0, 0) whatever origin it is given.
    void moveDisplay(const DeviceID& id, DisplayPoint origin);
    void removeDisplay(const DeviceID& id);
    // Pushes the node in the direction of `edge` past everything it overlaps.
    // When the passes run out it throws overlappingDisplays and the node keeps
    // the origin of its last move; the caller decides about the layout. It
    // does not look at isPrimary: callers shift receiver nodes only.
    void shiftToAvoidOverlap(const DeviceID& id, DisplayEdge edge,
                             const std::vector<DisplayRectangle>& avoiding);

    // Throws the first failure: duplicate system display, a node or excluded
    // rectangle smaller than 1 x 1, two nodes overlapping, a receiver node
    // overlapping an excluded rectangle (the primary node may).
    void validate(const std::vector<DisplayRectangle>& excluding) const;
    // duplicateSystemDisplay when two nodes carry the same present displayID.
    void validateSystemDisplayIDs() const;

    // The node whose rectangle holds the point; the later node wins where
    // nodes overlap.
    std::optional<DisplayNode> display(const DisplayPoint& containing) const;

    bool operator==(const DisplayLayout&) const = default;
};

QUORVEL_JSON_DECLARE(DisplayPoint);
QUORVEL_JSON_DECLARE(DisplaySize);
QUORVEL_JSON_DECLARE(DisplayRectangle);
QUORVEL_JSON_DECLARE(DisplayNode);
QUORVEL_JSON_DECLARE(DisplayLayout);

}  // namespace quorvel
