#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/model/host_summary_types.hpp"
#include "core/display/display_layout.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/display/display_topology.hpp"
#include "hostkit/display/virtual_display_manager.hpp"

namespace quorvel {

// One of the computer's monitors other than the main display, as the last
// successful refresh saw it.
struct PhysicalDisplaySnapshot {
    std::uint32_t displayID = 0;
    DisplayRectangle rectangle;
    bool operator==(const PhysicalDisplaySnapshot&) const = default;
};

// The pure steps that turn the display rows, the main display and the
// computer's other monitors into one arrangement: which monitors count, the
// order rows are placed in, the build itself, the check of calibrated origins
// and the anchor chain. The caller works on a copy of the rows and publishes
// it only when the whole refresh succeeded. Any thread; the model calls them
// on the main actor.
namespace DisplayTopologySnapshot {

// Edges in the order they are placed everywhere.
inline constexpr DisplayEdge placementOptions[] = {DisplayEdge::left, DisplayEdge::right,
                                                   DisplayEdge::above, DisplayEdge::below};

// The main display node keyed by the host, at 0,0, at least 1 x 1.
DisplayNode makeMainDisplayNode(const DeviceID& hostID, const DisplayTopologyReading& reading);
// Throws HostDisplayTopologyError enumerationFailed for a failed reading.
// Mirrors, the host's own displays and the main display never appear.
std::vector<PhysicalDisplaySnapshot> physicalDisplaySnapshots(
    const DisplayTopologyReading& reading, const std::set<std::uint32_t>& excluding);
bool isVirtualDisplayMainDisplay(const DisplayTopologyReading& reading,
                                 const std::map<DeviceID, ManagedVirtualDisplay>& managed);

bool uuidStringOrder(const DeviceID& a, const DeviceID& b);
// Lower layoutOrder first, then the smaller UUID text.
bool placementOrder(const ConnectedDisplaySummary& a, const ConnectedDisplaySummary& b);
std::vector<ConnectedDisplaySummary> orderedDisplaySummaries(
    const std::vector<ConnectedDisplaySummary>& rows);
std::vector<ConnectedDisplaySummary> displaySummaries(
    const std::vector<ConnectedDisplaySummary>& rows, DisplayEdge edge);

// Rows without a managed display get no node and anchor nothing. A
// conflicting fine offset is reset in `rows` when `resetsConflictingOffsets`,
// else the build throws overlappingDisplays.
DisplayLayout makeDisplayLayout(const DisplayNode& mainDisplay,
                                std::vector<ConnectedDisplaySummary>& rows,
                                const std::map<DeviceID, ManagedVirtualDisplay>& managed,
                                const std::vector<DisplayRectangle>& excluding,
                                bool resetsConflictingOffsets);
// True when the calibrated origins did not fit and were all cleared; rethrows
// the anchoring error unless `clearsOnConflict`.
bool resolveCalibratedOriginConflicts(std::vector<ConnectedDisplaySummary>& rows,
                                      std::int64_t primaryWidth, std::int64_t primaryHeight,
                                      bool clearsOnConflict);
// Each row's anchorID becomes the row before it on its edge, the host for
// the first.
void chainDisplayAnchors(std::vector<ConnectedDisplaySummary>& rows, const DeviceID& hostID);
std::int64_t nextDisplayPlacementIndex(const std::vector<ConnectedDisplaySummary>& rows,
                                       DisplayEdge edge, const std::optional<DeviceID>& excluding);

}  // namespace DisplayTopologySnapshot
}  // namespace quorvel
