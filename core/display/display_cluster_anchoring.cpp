/*
 * Turns a proposal's receiver offsets into origins in the Mac's display space. anchor checks the
 * proposal, lays the displays out around the reference display at (0, 0), moves the group against
 * one side of the main display and hands it to avoidExcludedDisplays, which pushes it past the
 * other monitors. validatePlacement applies the size and overlap rules to origins that already
 * exist. Nothing is kept between calls, and the arrangement inside the cluster survives because
 * one common shift is applied to every rectangle.
 */
#include "core/display/display_cluster_anchoring.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace quorvel::DisplayClusterAnchoring {
namespace {

using Case = DisplayClusterAnchoringErrorCase;

constexpr std::int64_t kCoordinateBound = 1'000'000;
constexpr std::int64_t kMaximumSide = 8192;
// Both limits apply: 8192 × 4096 is exactly 33,554,432 and passes, while 8192 × 8192 is refused
// although each side is allowed.
constexpr std::int64_t kMaximumArea = 33'554'432;

[[noreturn]] void fail(Case errorCase) {
    throw DisplayClusterAnchoringError(errorCase);
}

// Signed overflow is undefined behaviour, so sums go through the checked builtin and end as
// coordinateOutOfRange. Origins given to validatePlacement reach this without an earlier range
// test.
std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) fail(Case::coordinateOutOfRange);
    return result;
}

std::int64_t subtract(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) fail(Case::coordinateOutOfRange);
    return result;
}

bool isValidSize(const DisplaySize& size) {
    // Sides are bounded before the product, so it cannot overflow.
    return size.width >= 1 && size.width <= kMaximumSide && size.height >= 1 &&
           size.height <= kMaximumSide && size.width * size.height <= kMaximumArea;
}

bool inBounds(std::int64_t coordinate) {
    return coordinate >= -kCoordinateBound && coordinate <= kCoordinateBound;
}

struct Rectangle {
    std::int64_t minimumX = 0;
    std::int64_t minimumY = 0;
    std::int64_t maximumX = 0;
    std::int64_t maximumY = 0;

    static Rectangle at(const DisplayPoint& origin, const DisplaySize& size) {
        return {origin.x, origin.y, add(origin.x, size.width), add(origin.y, size.height)};
    }

    // Strict comparisons make the rectangles half-open: x spans 0 to 1920 and 1920 to 3200 touch
    // without overlapping, so displays may sit flush.
    bool overlaps(const Rectangle& other) const {
        return minimumX < other.maximumX && other.minimumX < maximumX &&
               minimumY < other.maximumY && other.minimumY < maximumY;
    }
    bool overlapsMainDisplay(std::int64_t width, std::int64_t height) const {
        return minimumX < width && maximumX > 0 && minimumY < height && maximumY > 0;
    }
    Rectangle moved(std::int64_t dx, std::int64_t dy) const {
        return {add(minimumX, dx), add(minimumY, dy), add(maximumX, dx), add(maximumY, dy)};
    }
};

// A missing size is treated like an invalid one. The result refers into the caller's map, so it is
// good only while that entry exists.
const DisplaySize& validSizeOf(const DisplaySizes& sizes, const DeviceID& id) {
    const auto found = sizes.find(id);
    if (found == sizes.end() || !isValidSize(found->second)) fail(Case::invalidDisplaySize);
    return found->second;
}

template <class Rectangles>
void requireNoOverlap(const Rectangles& rectangles) {
    for (auto a = rectangles.begin(); a != rectangles.end(); ++a) {
        for (auto b = std::next(a); b != rectangles.end(); ++b) {
            if (a->second.overlaps(b->second)) fail(Case::overlappingReceivers);
        }
    }
}

void checkProposal(const DisplayCalibrationProposal& proposal) {
    const auto& ordered = proposal.orderedDisplayIDs;
    const std::set<DeviceID> displays(ordered.begin(), ordered.end());
    // The empty test comes first, so size() - 1 cannot wrap around. A set smaller than the list
    // means an id occurs twice. The reference display has no placement, so three displays need
    // exactly two.
    if (ordered.empty() || displays.size() != ordered.size() ||
        !displays.contains(proposal.referenceDisplayID) ||
        proposal.placements.size() != ordered.size() - 1) {
        fail(Case::invalidProposal);
    }
    std::set<DeviceID> placed;
    for (const auto& placement : proposal.placements) {
        if (!placed.insert(placement.displayID).second) fail(Case::invalidProposal);
    }
    std::set<DeviceID> others = displays;
    others.erase(proposal.referenceDisplayID);
    // Equal sets mean every display but the reference has its one placement, so the lookup in
    // anchor finds an entry.
    if (placed != others) fail(Case::invalidProposal);
    for (const auto& placement : proposal.placements) {
        if (!displays.contains(placement.anchorID) || placement.anchorID == placement.displayID) {
            fail(Case::invalidProposal);
        }
    }
}

}  // namespace

DisplayOrigins anchor(const DisplayCalibrationProposal& proposal, const DisplaySizes& sizes,
                      std::int64_t primaryWidth, std::int64_t primaryHeight, DisplayEdge edge,
                      const std::vector<DisplayRectangle>& excluding) {
    checkProposal(proposal);
    if (!isValidSize({primaryWidth, primaryHeight})) fail(Case::invalidDisplaySize);

    std::vector<std::pair<DeviceID, Rectangle>> cluster;
    for (const auto& id : proposal.orderedDisplayIDs) {
        const DisplaySize& size = validSizeOf(sizes, id);
        DisplayPoint origin{0, 0};
        if (id != proposal.referenceDisplayID) {
            const auto placement =
                std::find_if(proposal.placements.begin(), proposal.placements.end(),
                             [&](const auto& p) { return p.displayID == id; });
            if (placement == proposal.placements.end()) fail(Case::invalidProposal);
            if (!inBounds(placement->offset.x) || !inBounds(placement->offset.y)) {
                fail(Case::coordinateOutOfRange);
            }
            // The offset becomes the origin as it stands, measured from the reference display's
            // top-left corner; anchorID has no part in the arithmetic.
            origin = placement->offset;
        }
        cluster.emplace_back(id, Rectangle::at(origin, size));
    }
    requireNoOverlap(cluster);

    Rectangle bounds = cluster.front().second;
    for (const auto& [id, r] : cluster) {
        bounds.minimumX = std::min(bounds.minimumX, r.minimumX);
        bounds.minimumY = std::min(bounds.minimumY, r.minimumY);
        bounds.maximumX = std::max(bounds.maximumX, r.maximumX);
        bounds.maximumY = std::max(bounds.maximumY, r.maximumY);
    }
    const std::int64_t clusterWidth = subtract(bounds.maximumX, bounds.minimumX);
    const std::int64_t clusterHeight = subtract(bounds.maximumY, bounds.minimumY);
    // Centred on the side; integer division truncates toward zero, so an odd
    // difference leans toward the main display's origin.
    const std::int64_t centredX =
        subtract(subtract(primaryWidth, clusterWidth) / 2, bounds.minimumX);
    // Subtracting the cluster's own minimum turns the wanted position into a shift: with a main
    // height of 1080, a cluster 800 tall whose top is at -100 gets 140 + 100 = 240, which puts its
    // top at 140.
    const std::int64_t centredY =
        subtract(subtract(primaryHeight, clusterHeight) / 2, bounds.minimumY);
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    // Along the chosen axis the cluster is brought flush with the main display. One spanning x 0
    // to 1280 gets -1280 for left and ends at 0; for right, with a main width of 1920, it gets
    // 1920 and begins there.
    switch (edge) {
        case DisplayEdge::left:
            dx = subtract(0, bounds.maximumX);
            dy = centredY;
            break;
        case DisplayEdge::right:
            dx = subtract(primaryWidth, bounds.minimumX);
            dy = centredY;
            break;
        case DisplayEdge::above:
            dx = centredX;
            dy = subtract(0, bounds.maximumY);
            break;
        case DisplayEdge::below:
            dx = centredX;
            dy = subtract(primaryHeight, bounds.minimumY);
            break;
    }

    std::vector<std::pair<DeviceID, Rectangle>> moved;
    DisplayOrigins origins;
    for (const auto& [id, r] : cluster) {
        const Rectangle next = r.moved(dx, dy);
        if (next.overlapsMainDisplay(primaryWidth, primaryHeight)) {
            fail(Case::overlapsPrimaryDisplay);
        }
        // Only the top-left corner is held to the bound; the far corner may lie up to 8192 points
        // beyond it.
        if (!inBounds(next.minimumX) || !inBounds(next.minimumY)) {
            fail(Case::coordinateOutOfRange);
        }
        origins[id] = {next.minimumX, next.minimumY};
        moved.emplace_back(id, next);
    }
    requireNoOverlap(moved);
    // The cluster now lies wholly beyond the chosen edge, and the shifts that may follow go
    // further the same way, so the main display needs no second test.
    return avoidExcludedDisplays(origins, sizes, edge, excluding);
}

DisplayOrigins avoidExcludedDisplays(const DisplayOrigins& origins, const DisplaySizes& sizes,
                                     DisplayEdge edge,
                                     const std::vector<DisplayRectangle>& excluding) {
    if (origins.empty()) fail(Case::invalidProposal);
    std::vector<std::pair<DeviceID, Rectangle>> displays;
    for (const auto& [id, origin] : origins) {
        displays.emplace_back(id, Rectangle::at(origin, validSizeOf(sizes, id)));
    }
    requireNoOverlap(displays);
    if (excluding.empty()) return origins;

    std::vector<Rectangle> monitors;
    for (const auto& rectangle : excluding) {
        if (!isValidSize(rectangle.size)) fail(Case::invalidDisplaySize);
        monitors.push_back(Rectangle::at(rectangle.origin, rectangle.size));
    }

    // The cluster moves as one piece, past every overlap of the pass at once.
    // The pass limit is the monitor count: a cluster that still collides
    // after one move per monitor is refused, even where one more pass would
    // clear it.
    for (std::size_t pass = 0;; ++pass) {
        std::optional<std::int64_t> shift;
        // Keeps the farthest candidate of the pass: the most negative for left and above, the
        // largest for right and below. The nearest one would leave other overlaps for later
        // passes, and those are limited.
        auto keep = [&shift](std::int64_t candidate, bool smallest) {
            if (!shift || (smallest ? candidate < *shift : candidate > *shift)) shift = candidate;
        };
        for (const auto& [id, r] : displays) {
            for (const auto& x : monitors) {
                if (!r.overlaps(x)) continue;
                switch (edge) {
                    case DisplayEdge::left:
                        // An overlap has depth, so this is below zero. A display spanning x -1280
                        // to 0 over a monitor from -1920 to 0 yields -1920 and ends up at -3200 to
                        // -1920, touching the monitor's left side.
                        keep(subtract(x.minimumX, r.maximumX), true);
                        break;
                    case DisplayEdge::right:
                        keep(subtract(x.maximumX, r.minimumX), false);
                        break;
                    case DisplayEdge::above:
                        keep(subtract(x.minimumY, r.maximumY), true);
                        break;
                    case DisplayEdge::below:
                        keep(subtract(x.maximumY, r.minimumY), false);
                        break;
                }
            }
        }
        if (!shift) break;
        if (*shift == 0) fail(Case::overlapsExcludedDisplay);
        const bool horizontal = edge == DisplayEdge::left || edge == DisplayEdge::right;
        // Displays that hit nothing move too, since moving just the colliding ones would break up
        // the calibrated arrangement.
        for (auto& [id, r] : displays) {
            r = horizontal ? r.moved(*shift, 0) : r.moved(0, *shift);
        }
        if (pass == monitors.size()) fail(Case::overlapsExcludedDisplay);
    }

    DisplayOrigins result;
    for (const auto& [id, r] : displays) {
        // The shifts can carry a cluster past the bound that anchor checked, so the final origins
        // are tested again.
        if (!inBounds(r.minimumX) || !inBounds(r.minimumY)) fail(Case::coordinateOutOfRange);
        result[id] = {r.minimumX, r.minimumY};
    }
    return result;
}

// Checks the origins as they are and moves nothing. An empty map passes once the main display's
// size is valid.
void validatePlacement(const DisplayOrigins& origins, const DisplaySizes& sizes,
                       std::int64_t primaryWidth, std::int64_t primaryHeight) {
    if (!isValidSize({primaryWidth, primaryHeight})) fail(Case::invalidDisplaySize);
    std::vector<std::pair<DeviceID, Rectangle>> displays;
    for (const auto& [id, origin] : origins) {
        const Rectangle r = Rectangle::at(origin, validSizeOf(sizes, id));
        if (r.overlapsMainDisplay(primaryWidth, primaryHeight)) {
            fail(Case::overlapsPrimaryDisplay);
        }
        displays.emplace_back(id, r);
    }
    requireNoOverlap(displays);
}

}  // namespace quorvel::DisplayClusterAnchoring
