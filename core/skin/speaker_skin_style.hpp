#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// The skin a receiver's speaker wears, stored and sent as its case name. The
// order matters: the material skin in position k is the style in position k + 1.
enum class SpeakerSkinStyle {
    classic,
    blackEbony,
    silverAluminum,
    brownPaulownia,
    transparentInternal,
    transparentGlass,
    pearlWhite,
    ocean,
    sunrise,
    graphite,
};

QUORVEL_ENUM_NAMES(SpeakerSkinStyle, "classic", "blackEbony", "silverAluminum", "brownPaulownia",
                   "transparentInternal", "transparentGlass", "pearlWhite", "ocean", "sunrise",
                   "graphite");

constexpr bool hasSkin(SpeakerSkinStyle style) {
    return style != SpeakerSkinStyle::classic;
}

}  // namespace quorvel
