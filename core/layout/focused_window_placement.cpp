/*
 * Scores how much of a window lies on a display and computes where a moved window should land.
 * placementFrame() builds on fittedFrame(), and both take their bounds from insetArea(), so the
 * size and the cascade limits refer to the same area. Unusable input yields no value, which
 * callers must handle before reading a frame.
 */
#include "core/layout/focused_window_placement.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Negative extents pass, since standardized() turns them round later; zero extents, infinities and
// NaN do not.
bool isUsable(const PlacementRectangle& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height) && r.width != 0 && r.height != 0;
}

// A rectangle of negative extent spans the other way; geometry works on its
// standardized form, as the desktop's own rectangle arithmetic does.
PlacementRectangle standardized(PlacementRectangle r) {
    if (r.width < 0) {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

std::optional<PlacementRectangle> insetArea(const PlacementRectangle& display,
                                            double maximumInset) {
    const PlacementRectangle frame = standardized(display);
    // A 1440 × 900 display with a margin of 32 keeps the 32, as a quarter of 900 is 225. On a
    // display 100 points high the inset is at most 25, which leaves at least half of the smaller
    // side.
    const double inset = std::min(std::min(frame.width, frame.height) / 4, maximumInset);
    const PlacementRectangle area{frame.x + inset, frame.y + inset, frame.width - 2 * inset,
                                  frame.height - 2 * inset};
    if (!(area.width > 0) || !(area.height > 0)) return std::nullopt;
    return area;
}

// The far edges are excluded, so a point on the border between two adjoining displays belongs to
// only one of them.
bool contains(const PlacementRectangle& r, double x, double y) {
    return r.x <= x && x < r.maxX() && r.y <= y && y < r.maxY();
}

}  // namespace

namespace FocusedWindowPlacement {

std::optional<double> overlapScore(const PlacementRectangle& windowFrame,
                                   const PlacementRectangle& displayFrame) {
    if (!isUsable(windowFrame) || !isUsable(displayFrame)) return std::nullopt;
    const PlacementRectangle window = standardized(windowFrame);
    const PlacementRectangle display = standardized(displayFrame);
    const double left = std::max(window.x, display.x);
    const double top = std::max(window.y, display.y);
    const double right = std::min(window.maxX(), display.maxX());
    const double bottom = std::min(window.maxY(), display.maxY());
    // Rectangles that merely touch share no area and get no score.
    if (!(right > left) || !(bottom > top)) return std::nullopt;
    const double windowArea = window.width * window.height;
    const double overlapArea = (right - left) * (bottom - top);
    if (!(windowArea > 0) || !(overlapArea > 0)) return std::nullopt;
    const double share = overlapArea / windowArea;
    // A share is at most 1, so a display holding the centre outranks one that does not. A window
    // with 60% on one display and 40% on its neighbour scores 2.6 and 0.4.
    return contains(display, window.midX(), window.midY()) ? share + 2 : share;
}

std::optional<PlacementRectangle> fittedFrame(PlacementSize windowSize,
                                              const PlacementRectangle& displayFrame,
                                              double maximumInset) {
    if (!std::isfinite(windowSize.width) || !std::isfinite(windowSize.height) ||
        !(windowSize.width > 0) || !(windowSize.height > 0) || !isUsable(displayFrame) ||
        !std::isfinite(maximumInset) || maximumInset < 0) {
        return std::nullopt;
    }
    const auto area = insetArea(displayFrame, maximumInset);
    if (!area) return std::nullopt;
    // One factor for both sides keeps the window's proportions, and the 1.0 prevents enlargement.
    // A 1600 × 800 window in a 1376 × 836 area gets 0.86 and becomes 1376 × 688.
    const double scale =
        std::min({area->width / windowSize.width, area->height / windowSize.height, 1.0});
    const double width = windowSize.width * scale;
    const double height = windowSize.height * scale;
    return PlacementRectangle{area->midX() - width / 2, area->midY() - height / 2, width, height};
}

std::optional<PlacementRectangle> placementFrame(PlacementSize windowSize,
                                                 const PlacementRectangle& displayFrame,
                                                 double maximumInset, std::int64_t cascadeIndex,
                                                 double cascadeStep) {
    // A negative index would leave a negative remainder below and move the window left and up.
    if (cascadeIndex < 0 || !std::isfinite(cascadeStep) || cascadeStep < 0) return std::nullopt;
    const auto fitted = fittedFrame(windowSize, displayFrame, maximumInset);
    if (!fitted) return std::nullopt;
    const auto area = insetArea(displayFrame, maximumInset);
    if (!area) return std::nullopt;
    // With a step of 28 the offsets run from 0 to 140, and index 6 starts again at 0.
    const double offset = cascadeStep * static_cast<double>(cascadeIndex % 6);
    // The offset position is capped where the window still ends inside the area, and that cap is
    // never left of the area's start. A window as wide as the area therefore does not move
    // sideways, while it may still cascade downwards.
    const double x = std::min(std::max(area->x, area->maxX() - fitted->width),
                              std::max(fitted->x + offset, area->x));
    const double y = std::min(std::max(area->y, area->maxY() - fitted->height),
                              std::max(fitted->y + offset, area->y));
    return PlacementRectangle{x, y, fitted->width, fitted->height};
}

}  // namespace FocusedWindowPlacement

}  // namespace quorvel
