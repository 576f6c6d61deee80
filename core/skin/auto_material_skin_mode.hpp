#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Whether the program-audio skin may switch by itself: only after the user
// agreed. Stored under the settings key as its case name.
enum class AutoMaterialSkinMode { recommendOnly, automaticWithUserConsent };

QUORVEL_ENUM_NAMES(AutoMaterialSkinMode, "recommendOnly", "automaticWithUserConsent");

}  // namespace quorvel
