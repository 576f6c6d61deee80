#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// The six frequency bands shared by room measurement, room correction and the
// material skins. The case order is the band order, lowest first.
enum class MaterialFrequencyBand {
    subBass,
    bass,
    lowMid,
    mid,
    highMid,
    high,
};

QUORVEL_ENUM_NAMES(MaterialFrequencyBand, "subBass", "bass", "lowMid", "mid", "highMid", "high");

}  // namespace quorvel
