#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Which of a speaker geometry proposal's two mirror-image position sets is
// meant.
enum class AcousticGeometryHandedness {
    primary,
    mirrored,
};

QUORVEL_ENUM_NAMES(AcousticGeometryHandedness, "primary", "mirrored");

}  // namespace quorvel
