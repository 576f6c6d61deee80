#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// How much of a material's character the user wants, stored as the case
// name. `reference` removes it entirely.
enum class MaterialCharacterStrengthPreset { reference, light, standard, strong, maximum };

QUORVEL_ENUM_NAMES(MaterialCharacterStrengthPreset, "reference", "light", "standard", "strong",
                   "maximum");

// The factor the material's curve is scaled by.
constexpr double strength(MaterialCharacterStrengthPreset preset) {
    constexpr double factors[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    return factors[static_cast<int>(preset)];
}

}  // namespace quorvel
