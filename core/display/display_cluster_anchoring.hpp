#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/display/display_calibration_proposal.hpp"
#include "core/display/display_layout.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a calibrated cluster could not be placed beside the Mac's displays. No
// wording of its own: the caller turns it into its own notice.
enum class DisplayClusterAnchoringErrorCase {
    invalidProposal,
    invalidDisplaySize,
    overlappingReceivers,
    overlapsPrimaryDisplay,
    overlapsExcludedDisplay,
    coordinateOutOfRange,
};
QUORVEL_ENUM_NAMES(DisplayClusterAnchoringErrorCase, "invalidProposal", "invalidDisplaySize",
                   "overlappingReceivers", "overlapsPrimaryDisplay", "overlapsExcludedDisplay",
                   "coordinateOutOfRange");

using DisplayClusterAnchoringError = CaseError<DisplayClusterAnchoringErrorCase>;

// Origins in the Mac's global display space, keyed by display.
using DisplayOrigins = std::map<DeviceID, DisplayPoint>;

// Places a calibration proposal's cluster of receiver displays in the Mac's
// global display space: beside the main display ([0, W) × [0, H)) on one
// side, centred on that side, then pushed further out along it past the
// Mac's other monitors. A display size is valid at 1...8192 points per side
// and at most 33,554,432 points; every offset and origin stays within
// ±1,000,000. Every operation returns a complete result or throws its first
// failure. Pure functions; the host calls them on its main thread.
namespace DisplayClusterAnchoring {

DisplayOrigins anchor(const DisplayCalibrationProposal& proposal, const DisplaySizes& sizes,
                      std::int64_t primaryWidth, std::int64_t primaryHeight, DisplayEdge edge,
                      const std::vector<DisplayRectangle>& excluding);

// Moves all origins by one common shift along `edge` until no display
// overlaps an excluded rectangle; at most one pass per excluded rectangle
// may move the cluster.
DisplayOrigins avoidExcludedDisplays(const DisplayOrigins& origins, const DisplaySizes& sizes,
                                     DisplayEdge edge,
                                     const std::vector<DisplayRectangle>& excluding);

// Saved origins must stay off the main display and off each other.
void validatePlacement(const DisplayOrigins& origins, const DisplaySizes& sizes,
                       std::int64_t primaryWidth, std::int64_t primaryHeight);

}  // namespace DisplayClusterAnchoring
}  // namespace quorvel
