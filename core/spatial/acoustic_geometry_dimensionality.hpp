#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// How many dimensions a speaker geometry's devices span: only the two
// baseline devices, one line, or a plane.
enum class AcousticGeometryDimensionality {
    baselineOnly,
    linear,
    planar,
};

QUORVEL_ENUM_NAMES(AcousticGeometryDimensionality, "baselineOnly", "linear", "planar");

}  // namespace quorvel
