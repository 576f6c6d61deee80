#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// The stereo-to-surround mixing strategy of a group; only `conservative` has
// coefficient tables, so it is the only one a receiver with a role may use.
enum class SurroundUpmixStrategy { conservative, cinema, music, custom };

QUORVEL_ENUM_NAMES(SurroundUpmixStrategy, "conservative", "cinema", "music", "custom");

}  // namespace quorvel
