/*
 * Edits and checks the arrangement of the main display and the receivers' displays, held as a list
 * of nodes. Nodes are added beside an existing one, moved, removed or pushed clear of obstacles,
 * with each method working on the list directly. Adding and moving do not look for overlaps, so
 * validate has to run afterwards to find them. Edge and placement sums saturate, so extreme
 * coordinates stop at the int64 limits instead of wrapping.
 */
#include "core/display/display_layout.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {
namespace {

using Case = DisplayLayoutErrorCase;

[[noreturn]] void fail(Case errorCase) {
    throw DisplayLayoutError(errorCase);
}

// alignment × difference in floating point, truncated toward zero. The product
// can reach ±2^63 only where the difference itself rounded up to it, so that
// end saturates instead of converting out of range.
std::int64_t alignedOffset(double alignment, std::int64_t difference) {
    // This power of two is exact as a double, whereas the int64 maximum would round up to it;
    // hence the >= test at the upper end.
    constexpr double twoTo63 = 9223372036854775808.0;
    const double product = alignment * static_cast<double>(difference);
    // A NaN would fail both tests and reach the conversion, which is undefined for it, so attach
    // clamps the alignment before calling.
    if (product >= twoTo63) return std::numeric_limits<std::int64_t>::max();
    if (product <= -twoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(product);
}

bool hasUsableSize(const DisplaySize& size) {
    return size.width >= 1 && size.height >= 1;
}

}  // namespace

DisplayLayout DisplayLayout::withPrimary(DisplayNode primary) {
    primary.isPrimary = true;
    primary.origin = {0, 0};
    return DisplayLayout{{std::move(primary)}};
}

void DisplayLayout::attach(DisplayNode node, const DeviceID& anchor, DisplayEdge edge,
                           std::int64_t spacing, double alignment) {
    // The count comes first: a full layout refuses even an unknown anchor.
    if (displays.size() >= maximumDisplayCount) fail(Case::tooManyReceivers);
    // The returned predicate refers to the id passed in, not to a copy; node.id and anchor both
    // outlive the searches.
    auto sameID = [&](const DeviceID& id) {
        return [&id](const DisplayNode& other) { return other.id == id; };
    };
    if (std::any_of(displays.begin(), displays.end(), sameID(node.id))) {
        fail(Case::duplicateDisplay);
    }
    const auto found = std::find_if(displays.begin(), displays.end(), sameID(anchor));
    if (found == displays.end()) fail(Case::unknownAnchor);

    const DisplayRectangle a = found->rectangle();
    // Out-of-range alignments are clamped; a NaN counts as 0.
    const double share = unitClamped(alignment);
    const DisplaySize& n = node.size;
    // With the anchor's top at 0, its height 1080 and alignment 0.5, a node 800 tall gets a top of
    // 140; one 1280 tall gets -100 and sticks out equally at both ends.
    auto besideOffset = [&] {
        return saturatingAdd(a.origin.y,
                             alignedOffset(share, saturatingSubtract(a.size.height, n.height)));
    };
    auto acrossOffset = [&] {
        return saturatingAdd(a.origin.x,
                             alignedOffset(share, saturatingSubtract(a.size.width, n.width)));
    };
    switch (edge) {
        case DisplayEdge::left:
            node.origin = {saturatingSubtract(saturatingSubtract(a.origin.x, n.width), spacing),
                           besideOffset()};
            break;
        case DisplayEdge::right:
            node.origin = {saturatingAdd(a.maxX(), spacing), besideOffset()};
            break;
        case DisplayEdge::above:
            node.origin = {acrossOffset(),
                           saturatingSubtract(saturatingSubtract(a.origin.y, n.height), spacing)};
            break;
        case DisplayEdge::below:
            node.origin = {acrossOffset(), saturatingAdd(a.maxY(), spacing)};
            break;
    }
    // The append comes last, so a refusal above leaves the list untouched. It can also reallocate
    // the vector, after which found is no longer valid.
    displays.push_back(std::move(node));
}

void DisplayLayout::moveDisplay(const DeviceID& id, DisplayPoint origin) {
    const auto found = std::find_if(displays.begin(), displays.end(),
                                    [&](const DisplayNode& node) { return node.id == id; });
    if (found == displays.end()) fail(Case::unknownDisplay);
    found->origin = found->isPrimary ? DisplayPoint{0, 0} : origin;
}

void DisplayLayout::removeDisplay(const DeviceID& id) {
    const auto found = std::find_if(displays.begin(), displays.end(),
                                    [&](const DisplayNode& node) { return node.id == id; });
    if (found == displays.end()) fail(Case::unknownDisplay);
    if (found->isPrimary) fail(Case::primaryDisplayCannotBeRemoved);
    // Nodes attached beside the removed one keep their origins, as no node records its anchor.
    displays.erase(found);
}

void DisplayLayout::shiftToAvoidOverlap(const DeviceID& id, DisplayEdge edge,
                                        const std::vector<DisplayRectangle>& avoiding) {
    const auto found = std::find_if(displays.begin(), displays.end(),
                                    [&](const DisplayNode& node) { return node.id == id; });
    if (found == displays.end()) fail(Case::unknownDisplay);
    if (!hasUsableSize(found->size)) fail(Case::invalidDisplaySize);
    for (const auto& rectangle : avoiding) {
        if (!hasUsableSize(rectangle.size)) fail(Case::invalidDisplaySize);
    }
    const auto index = static_cast<std::size_t>(found - displays.begin());
    // The reference stays valid because nothing in the loop adds or removes nodes.
    DisplayNode& node = displays[index];

    // The node only moves one way, so an obstacle it moved past stays behind
    // it; the passes run out only where a coordinate saturates at the limit.
    const std::size_t passes = displays.size() + avoiding.size() + 1;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        // A copy taken once per pass, so all obstacles are compared with the same position.
        const DisplayRectangle current = node.rectangle();
        std::optional<std::int64_t> boundary;
        auto collide = [&](const DisplayRectangle& obstacle) {
            if (!obstacle.intersects(current)) return;
            std::int64_t candidate = 0;
            bool smallest = false;
            switch (edge) {
                case DisplayEdge::left:
                    candidate = obstacle.origin.x;
                    smallest = true;
                    break;
                case DisplayEdge::right:
                    candidate = obstacle.maxX();
                    break;
                case DisplayEdge::above:
                    candidate = obstacle.origin.y;
                    smallest = true;
                    break;
                case DisplayEdge::below:
                    candidate = obstacle.maxY();
                    break;
            }
            // The farthest edge wins. Going right, a node spanning x 1920 to 3200 that meets
            // obstacles ending at 3200 and 4480 jumps to 4480 and clears both in one pass.
            if (!boundary || (smallest ? candidate < *boundary : candidate > *boundary)) {
                boundary = candidate;
            }
        };
        for (std::size_t other = 0; other < displays.size(); ++other) {
            // Without this test the node would collide with itself on every pass.
            if (other != index) collide(displays[other].rectangle());
        }
        for (const auto& rectangle : avoiding) collide(rectangle);
        if (!boundary) return;

        // Left and above put the node's far side on the boundary, so its own size comes off; right
        // and below put its origin there.
        switch (edge) {
            case DisplayEdge::left:
                node.origin.x = saturatingSubtract(*boundary, node.size.width);
                break;
            case DisplayEdge::right:
                node.origin.x = *boundary;
                break;
            case DisplayEdge::above:
                node.origin.y = saturatingSubtract(*boundary, node.size.height);
                break;
            case DisplayEdge::below:
                node.origin.y = *boundary;
                break;
        }
    }
    fail(Case::overlappingDisplays);
}

void DisplayLayout::validate(const std::vector<DisplayRectangle>& excluding) const {
    validateSystemDisplayIDs();
    // Sizes are settled before the overlap tests, so a layout that fails both reports
    // invalidDisplaySize.
    for (const auto& node : displays) {
        if (!hasUsableSize(node.size)) fail(Case::invalidDisplaySize);
    }
    for (const auto& rectangle : excluding) {
        if (!hasUsableSize(rectangle.size)) fail(Case::invalidDisplaySize);
    }
    for (std::size_t i = 0; i < displays.size(); ++i) {
        for (std::size_t j = i + 1; j < displays.size(); ++j) {
            if (displays[i].rectangle().intersects(displays[j].rectangle())) {
                fail(Case::overlappingDisplays);
            }
        }
    }
    // The main display may stand over another monitor's rectangle: the
    // operating system owns that arrangement, not this layout.
    for (const auto& node : displays) {
        if (node.isPrimary) continue;
        for (const auto& rectangle : excluding) {
            if (node.rectangle().intersects(rectangle)) fail(Case::overlappingDisplays);
        }
    }
}

void DisplayLayout::validateSystemDisplayIDs() const {
    std::set<std::uint32_t> seen;
    for (const auto& node : displays) {
        // Nodes without a system id are passed over, so several displays not yet created on the
        // Mac do not count as duplicates.
        if (node.displayID && !seen.insert(*node.displayID).second) {
            fail(Case::duplicateSystemDisplay);
        }
    }
}

std::optional<DisplayNode> DisplayLayout::display(const DisplayPoint& containing) const {
    // Scanning from the back meets the later node first. The far edges are exclusive: a node 1920
    // wide at x 0 holds 1919 but not 1920. The caller gets a copy of the node.
    for (auto node = displays.rbegin(); node != displays.rend(); ++node) {
        const DisplayRectangle r = node->rectangle();
        if (containing.x >= r.origin.x && containing.x < r.maxX() && containing.y >= r.origin.y &&
            containing.y < r.maxY()) {
            return *node;
        }
    }
    return std::nullopt;
}

// The names listed are the stored members; the derived edges maxX and maxY stay out.
QUORVEL_JSON_FIELDS(DisplayPoint, x, y)
QUORVEL_JSON_FIELDS(DisplaySize, width, height)
QUORVEL_JSON_FIELDS(DisplayRectangle, origin, size)
QUORVEL_JSON_FIELDS(DisplayNode, id, displayID, name, origin, size, isPrimary)
QUORVEL_JSON_FIELDS(DisplayLayout, displays)

}  // namespace quorvel
