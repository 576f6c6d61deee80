#pragma once

#include "core/skin/material_acoustic_profile.hpp"

namespace quorvel::MaterialAcousticProfileCatalog {

// The built-in profile of each skin; total over the four, and every one
// passes its validation.
const MaterialAcousticProfile& profile(MaterialSpeakerSkinID skin);

}  // namespace quorvel::MaterialAcousticProfileCatalog
