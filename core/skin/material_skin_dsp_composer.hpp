#pragma once

#include "core/skin/material_acoustic_profile.hpp"
#include "core/skin/material_character_strength_preset.hpp"
#include "core/skin/material_device_allowance.hpp"
#include "core/skin/material_dsp_composition.hpp"
#include "core/skin/material_room_allowance.hpp"

namespace quorvel::MaterialSkinDSPComposer {

// The share of a material's gains kept at a playback level: all of it up to
// -40 dBFS, falling to 0.75 at -20 and 0.45 at 0 dBFS and above; 0.45 for a
// level that is not finite.
double dynamicLevelFactor(double playbackLevelDBFS);

// Decides band by band how much of the profile's curve at `strength` the
// room, the device and the level let through, recording why each band was
// held back. Throws MaterialSpeakerSkinError when the profile, the room or
// the device fails its own check, in that order; total otherwise.
MaterialDSPComposition compose(const MaterialAcousticProfile& profile,
                               MaterialCharacterStrengthPreset strength,
                               const MaterialRoomAllowance& room,
                               const MaterialDeviceAllowance& device, double playbackLevelDBFS);

}  // namespace quorvel::MaterialSkinDSPComposer
