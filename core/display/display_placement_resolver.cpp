/*
 * Tries an origin on a receiver node by moving it in the caller's layout, validating the whole
 * layout and moving it back on failure.
 */
#include "core/display/display_placement_resolver.hpp"

#include <algorithm>

namespace quorvel::DisplayPlacementResolver {

bool place(const DeviceID& id, DisplayPoint origin, DisplayLayout& layout,
           const std::vector<DisplayRectangle>& avoiding) {
    const auto found =
        std::find_if(layout.displays.begin(), layout.displays.end(),
                     [&](const DisplayNode& node) { return node.id == id && !node.isPrimary; });
    if (found == layout.displays.end()) {
        throw DisplayLayoutError(DisplayLayoutErrorCase::unknownDisplay);
    }
    // Saved before the move, since moveDisplay overwrites the origin and both failure paths need
    // it.
    const DisplayPoint previous = found->origin;
    layout.moveDisplay(id, origin);
    try {
        layout.validate(avoiding);
        return true;
    } catch (const DisplayLayoutError& error) {
        if (error.errorCase() == DisplayLayoutErrorCase::overlappingDisplays) {
            layout.moveDisplay(id, previous);
            return false;
        }
        try {
            layout.moveDisplay(id, previous);
        } catch (const DisplayLayoutError&) {
            // The validation failure is the one the caller needs to see.
        }
        // Rethrows the validation error: the inner handler has finished by now, so the outer
        // exception is the current one again.
        throw;
    }
}

}  // namespace quorvel::DisplayPlacementResolver
