#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

// A rectangle in global display coordinates: points, origin at the top left
// of the computer's main display, y growing downwards. Half-open: it contains
// (x, y) when minX <= x < maxX and minY <= y < maxY.
struct PlacementRectangle {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    bool operator==(const PlacementRectangle&) const = default;
};

struct PlacementSize {
    double width = 0;
    double height = 0;
    bool operator==(const PlacementSize&) const = default;
};

// Where a window is and where a moved window lands. Window transfer scores
// windows against display frames and places a moved window with a margin of
// at most 32 points, cascading several by 28. Pure; any thread.
namespace FocusedWindowPlacement {

inline constexpr double transferMaximumInset = 32;
inline constexpr double transferCascadeStep = 28;

// The share of the window's area on the display, plus 2 when the window's
// centre lies on it: 2 or more means "on this display". No value for an
// unusable rectangle or no overlap.
std::optional<double> overlapScore(const PlacementRectangle& window,
                                   const PlacementRectangle& display);

// The window shrunk (never enlarged) into the display inset by the smaller of
// the margin and a quarter of the display's smaller side, centred there.
std::optional<PlacementRectangle> fittedFrame(PlacementSize windowSize,
                                              const PlacementRectangle& displayFrame,
                                              double maximumInset);

// The fitted frame moved right and down by step × (index mod 6), kept inside
// the inset area.
std::optional<PlacementRectangle> placementFrame(PlacementSize windowSize,
                                                 const PlacementRectangle& displayFrame,
                                                 double maximumInset, std::int64_t cascadeIndex,
                                                 double cascadeStep);

}  // namespace FocusedWindowPlacement

}  // namespace quorvel
