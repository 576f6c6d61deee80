#pragma once

#include <cmath>

#include "core/support/enum_names.hpp"

namespace quorvel {

// The six frequency bands shared by the material skins, room measurement and
// room correction. The case order is the band order, lowest first, and every
// per-band loop runs in it.
enum class MaterialFrequencyBand {
    subBass,
    bass,
    lowMid,
    mid,
    highMid,
    high,
};

QUORVEL_ENUM_NAMES(MaterialFrequencyBand, "subBass", "bass", "lowMid", "mid", "highMid", "high");

// Adjacent bands share an edge; the edges are Hz.
constexpr double lowerFrequencyHz(MaterialFrequencyBand band) {
    constexpr double edges[] = {40, 70, 160, 500, 2000, 6000};
    return edges[static_cast<int>(band)];
}

constexpr double upperFrequencyHz(MaterialFrequencyBand band) {
    constexpr double edges[] = {70, 160, 500, 2000, 6000, 16'000};
    return edges[static_cast<int>(band)];
}

// The geometric centre, which is what a band means on a logarithmic
// frequency axis: `mid` sits at exactly 1000 Hz, `high` at about 9798 Hz.
inline double centerFrequencyHz(MaterialFrequencyBand band) {
    return std::sqrt(lowerFrequencyHz(band) * upperFrequencyHz(band));
}

}  // namespace quorvel
