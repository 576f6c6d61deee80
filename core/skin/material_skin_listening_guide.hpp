#pragma once

#include <string>
#include <vector>

#include "core/skin/material_music_style.hpp"
#include "core/skin/material_speaker_skin_id.hpp"

namespace quorvel {

// What the interface tells a listener about one material skin: its character
// in a few words, three trait words and the styles it suits best, each list
// in display order. Plain value.
struct MaterialSkinListeningGuide {
    MaterialSpeakerSkinID skinID = MaterialSpeakerSkinID::blackEbony;
    std::string characterTitle;
    std::vector<std::string> traits;
    std::vector<MaterialMusicStyle> especiallySuitedStyles;

    bool operator==(const MaterialSkinListeningGuide&) const = default;
};

namespace MaterialSkinListeningGuideCatalog {

// The fixed guide of each skin; total over the four.
const MaterialSkinListeningGuide& guide(MaterialSpeakerSkinID skin);

}  // namespace MaterialSkinListeningGuideCatalog

}  // namespace quorvel
