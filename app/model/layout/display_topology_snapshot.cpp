/*
 * Turns a monitor reading and the receivers' rows into values that can be compared, ordered and
 * laid out, with no state kept between calls. The functions share one ordering: edges in
 * placementOptions order, then placementOrder within an edge, and both the layout build and the
 * anchor chain walk the rows that way. Selections are copies, so a result that belongs in the rows
 * is written back by looking up the row's ID. Only makeDisplayLayout,
 * resolveCalibratedOriginConflicts and chainDisplayAnchors change the rows they are given.
 */
#include "app/model/layout/display_topology_snapshot.hpp"

#include <algorithm>

#include "app/model/host_display_topology_error.hpp"
#include "core/display/display_cluster_anchoring.hpp"
#include "core/display/display_placement_resolver.hpp"

namespace quorvel::DisplayTopologySnapshot {

DisplayNode makeMainDisplayNode(const DeviceID& hostID, const DisplayTopologyReading& reading) {
    DisplayNode node;
    node.id = hostID;
    node.displayID = reading.mainDisplayID;
    // The machine's host name is not sent to receivers; the main display is
    // the one the user sits at.
    node.name = "이 컴퓨터";
    node.size = {std::max<std::int64_t>(reading.mainWidth, 1),
                 std::max<std::int64_t>(reading.mainHeight, 1)};
    node.isPrimary = true;
    return node;
}

std::vector<PhysicalDisplaySnapshot> physicalDisplaySnapshots(
    const DisplayTopologyReading& reading, const std::set<std::uint32_t>& excluding) {
    if (reading.enumerationFailed())
        throw HostDisplayTopologyError::enumerationFailed(reading.failureCode);
    std::vector<PhysicalDisplaySnapshot> snapshots;
    for (const DisplayTopologyMonitor& monitor : reading.others) {
        if (monitor.mirrors || excluding.count(monitor.displayID) ||
            monitor.displayID == reading.mainDisplayID)
            continue;
        snapshots.push_back({monitor.displayID,
                             {{monitor.x, monitor.y},
                              {std::max<std::int64_t>(monitor.width, 1),
                               std::max<std::int64_t>(monitor.height, 1)}}});
    }
    // Sorting by ID lets two readings compare equal with == even if the system listed the same
    // monitors in another order.
    std::sort(snapshots.begin(), snapshots.end(),
              [](const auto& a, const auto& b) { return a.displayID < b.displayID; });
    return snapshots;
}

bool isVirtualDisplayMainDisplay(const DisplayTopologyReading& reading,
                                 const std::map<DeviceID, ManagedVirtualDisplay>& managed) {
    // A reading without a main display answers false, so a caller that needs the main display has
    // to test for its absence separately.
    if (!reading.mainDisplayID) return false;
    return std::any_of(managed.begin(), managed.end(), [&](const auto& entry) {
        return entry.second.displayID == *reading.mainDisplayID;
    });
}

bool uuidStringOrder(const DeviceID& a, const DeviceID& b) {
    return a.rawValue.uuidString() < b.rawValue.uuidString();
}

bool placementOrder(const ConnectedDisplaySummary& a, const ConnectedDisplaySummary& b) {
    if (a.layoutOrder != b.layoutOrder) return a.layoutOrder < b.layoutOrder;
    return uuidStringOrder(a.id, b.id);
}

std::vector<ConnectedDisplaySummary> displaySummaries(
    const std::vector<ConnectedDisplaySummary>& rows, DisplayEdge edge) {
    std::vector<ConnectedDisplaySummary> selected;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(selected),
                 [&](const auto& row) { return row.edge == edge; });
    // Rows that tie on both order and ID keep the sequence they had in the input.
    std::stable_sort(selected.begin(), selected.end(), placementOrder);
    return selected;
}

std::vector<ConnectedDisplaySummary> orderedDisplaySummaries(
    const std::vector<ConnectedDisplaySummary>& rows) {
    std::vector<ConnectedDisplaySummary> ordered;
    for (DisplayEdge edge : placementOptions) {
        for (auto& row : displaySummaries(rows, edge)) ordered.push_back(std::move(row));
    }
    return ordered;
}

// Places the rows one after another, each against what is already in the layout, so the order
// decides who gives way. With rows A and B both on the right edge, A is attached to the main
// display and B to A. An error can leave offsets already reset in the rows, which is why callers
// work on a copy.
DisplayLayout makeDisplayLayout(const DisplayNode& mainDisplay,
                                std::vector<ConnectedDisplaySummary>& rows,
                                const std::map<DeviceID, ManagedVirtualDisplay>& managed,
                                const std::vector<DisplayRectangle>& excluding,
                                bool resetsConflictingOffsets) {
    DisplayLayout layout = DisplayLayout::withPrimary(mainDisplay);
    std::map<DisplayEdge, DeviceID> lastOnEdge;
    // The loop runs over copies, so clearing an offset in `rows` below does not change the row
    // being placed.
    for (const ConnectedDisplaySummary& ordered : orderedDisplaySummaries(rows)) {
        auto display = managed.find(ordered.id);
        if (display == managed.end()) continue;  // mirrored, not yet made or released
        DisplayNode node;
        node.id = ordered.id;
        node.displayID = display->second.displayID;
        node.name = ordered.name;
        node.size = {ordered.mode.logicalWidth(), ordered.mode.logicalHeight()};
        auto last = lastOnEdge.find(ordered.edge);
        const DeviceID anchor = last == lastOnEdge.end() ? mainDisplay.id : last->second;
        layout.attach(node, anchor, ordered.edge, 0, 0.5);
        // A calibrated origin replaces the attached position outright: the row is not shifted out
        // of an overlap and its fine offset is ignored. Whether it fits is left to the validation
        // at the end.
        if (ordered.calibratedOrigin) {
            layout.moveDisplay(ordered.id, *ordered.calibratedOrigin);
        } else {
            layout.shiftToAvoidOverlap(ordered.id, ordered.edge, excluding);
            auto placed = std::find_if(layout.displays.begin(), layout.displays.end(),
                                       [&](const auto& n) { return n.id == ordered.id; });
            if (placed == layout.displays.end())
                throw DisplayLayoutError(DisplayLayoutErrorCase::unknownDisplay);
            if (ordered.offsetX != 0 || ordered.offsetY != 0) {
                // The offset counts from the position after the overlap shift, not from the
                // anchor. A display shifted to 1920,0 with an offset of 0,40 asks for 1920,40.
                const DisplayPoint target{placed->origin.x + ordered.offsetX,
                                          placed->origin.y + ordered.offsetY};
                if (!DisplayPlacementResolver::place(ordered.id, target, layout, excluding)) {
                    if (!resetsConflictingOffsets)
                        throw DisplayLayoutError(DisplayLayoutErrorCase::overlappingDisplays);
                    for (auto& row : rows) {
                        if (row.id != ordered.id) continue;
                        row.offsetX = 0;
                        row.offsetY = 0;
                    }
                }
            }
        }
        // Skipped rows never get here, so the next row on the edge attaches to the last one that
        // has a display.
        lastOnEdge[ordered.edge] = ordered.id;
    }
    layout.validate(excluding);
    return layout;
}

bool resolveCalibratedOriginConflicts(std::vector<ConnectedDisplaySummary>& rows,
                                      std::int64_t primaryWidth, std::int64_t primaryHeight,
                                      bool clearsOnConflict) {
    // Without a calibrated origin there is nothing to check and the result is false. Sizes are
    // gathered for all rows, also those without an origin. Only an anchoring error can clear the
    // origins; any other exception passes through with the rows untouched.
    DisplayOrigins origins;
    for (const auto& row : rows) {
        if (row.calibratedOrigin) origins[row.id] = *row.calibratedOrigin;
    }
    if (origins.empty()) return false;
    DisplaySizes sizes;
    for (const auto& row : rows)
        sizes[row.id] = {row.mode.logicalWidth(), row.mode.logicalHeight()};
    try {
        DisplayClusterAnchoring::validatePlacement(origins, sizes, primaryWidth, primaryHeight);
        return false;
    } catch (const DisplayClusterAnchoringError&) {
        if (!clearsOnConflict) throw;
    }
    // All or nothing: a calibration is one measurement of every display.
    for (auto& row : rows) row.calibratedOrigin.reset();
    return true;
}

// Unlike makeDisplayLayout, this chain includes rows that have no managed display. With A at order
// 0 and B at order 1 on the left, A gets the host as its anchor and B gets A; the next edge starts
// from the host again.
void chainDisplayAnchors(std::vector<ConnectedDisplaySummary>& rows, const DeviceID& hostID) {
    for (DisplayEdge edge : placementOptions) {
        DeviceID anchor = hostID;
        for (const auto& ordered : displaySummaries(rows, edge)) {
            for (auto& row : rows) {
                if (row.id == ordered.id) row.anchorID = anchor;
            }
            anchor = ordered.id;
        }
    }
}

// Gives the index after the largest one on the edge and leaves gaps unfilled: orders 0, 1 and 4
// give 5, an empty edge gives 0. Passing the moving row as `excluding` keeps its old index from
// pushing it further out.
std::int64_t nextDisplayPlacementIndex(const std::vector<ConnectedDisplaySummary>& rows,
                                       DisplayEdge edge, const std::optional<DeviceID>& excluding) {
    std::optional<std::int64_t> largest;
    for (const auto& row : rows) {
        if (row.edge != edge || (excluding && row.id == *excluding)) continue;
        // Starting from the row's own order instead of 0 keeps negative orders correct: a single
        // row at -3 gives -2.
        largest = std::max(largest.value_or(row.layoutOrder), row.layoutOrder);
    }
    return largest ? *largest + 1 : 0;
}

}  // namespace quorvel::DisplayTopologySnapshot
