#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// The music styles a listening guide names, stored and sent as the case name.
enum class MaterialMusicStyle {
    orchestra,
    cinema,
    jazz,
    rhythmAndBlues,
    soul,
    rock,
    electronic,
    edm,
    pop,
    metal,
    fusion,
    acoustic,
    classical,
    folk,
    vocal,
    piano,
    chamber,
    reference,
    highResolution,
    allGenres,
};

QUORVEL_ENUM_NAMES(MaterialMusicStyle, "orchestra", "cinema", "jazz", "rhythmAndBlues", "soul",
                   "rock", "electronic", "edm", "pop", "metal", "fusion", "acoustic", "classical",
                   "folk", "vocal", "piano", "chamber", "reference", "highResolution", "allGenres");

}  // namespace quorvel
