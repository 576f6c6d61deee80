#pragma once

#include <span>

#include "core/support/enum_names.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

// The speaker layout a set of channel roles forms.
enum class SurroundLayoutKind {
    stereoTwoZero,
    frontThreeZero,
    quadFourZero,
    surroundFiveZero,
    custom
};

QUORVEL_ENUM_NAMES(SurroundLayoutKind, "stereoTwoZero", "frontThreeZero", "quadFourZero",
                   "surroundFiveZero", "custom");

// The roles of a layout in table order (front left first, center second where
// there is one); empty for `custom`.
std::span<const SurroundChannelRole> channelRoles(SurroundLayoutKind kind);

// The layout whose role set the roles form, in any order; `custom` for a
// repeated role, an empty list or a set no layout has.
SurroundLayoutKind surroundLayoutKind(std::span<const SurroundChannelRole> channelRoles);

}  // namespace quorvel
