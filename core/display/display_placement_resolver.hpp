#pragma once

#include <vector>

#include "core/display/display_layout.hpp"
#include "core/support/device_id.hpp"

namespace quorvel::DisplayPlacementResolver {

// Puts receiver display `id` of `layout` at `origin` (a saved or calibrated
// origin) and keeps the move only when the whole layout stays valid against
// the Mac's other monitors. An overlap is a refusal, not an error: the move is
// undone and the result is false. Throws unknownDisplay for the primary node
// or an absent one, and any other validation failure after undoing the move.
// Pure; the host calls it on its main thread.
bool place(const DeviceID& id, DisplayPoint origin, DisplayLayout& layout,
           const std::vector<DisplayRectangle>& avoiding);

}  // namespace quorvel::DisplayPlacementResolver
