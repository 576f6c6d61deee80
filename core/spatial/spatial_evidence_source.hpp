#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Where a statement about the devices' arrangement came from. Directional
// evidence comes from a camera or nearby-interaction ranging; `acoustic`
// marks the acoustic order and `manualAnchor` the user's own anchor in a
// fusion result's sources.
enum class SpatialEvidenceSource {
    camera,
    nearbyInteraction,
    acoustic,
    manualAnchor,
};

QUORVEL_ENUM_NAMES(SpatialEvidenceSource, "camera", "nearbyInteraction", "acoustic",
                   "manualAnchor");

}  // namespace quorvel
