#pragma once

#include <string_view>

#include "core/skin/speaker_skin_style.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The skins that carry a material's sound character, the ones a group can be
// recommended. Stored and sent as the case name; each is the style of the
// same name.
enum class MaterialSpeakerSkinID {
    blackEbony,
    silverAluminum,
    brownPaulownia,
    transparentInternal
};

QUORVEL_ENUM_NAMES(MaterialSpeakerSkinID, "blackEbony", "silverAluminum", "brownPaulownia",
                   "transparentInternal");

constexpr SpeakerSkinStyle speakerSkinStyle(MaterialSpeakerSkinID skin) {
    return static_cast<SpeakerSkinStyle>(static_cast<int>(skin) + 1);
}

// The name the speaker panel shows for a material skin.
constexpr std::string_view materialSkinTitle(MaterialSpeakerSkinID skin) {
    switch (skin) {
        case MaterialSpeakerSkinID::blackEbony:
            return "Black Ebony";
        case MaterialSpeakerSkinID::silverAluminum:
            return "Silver Aluminum";
        case MaterialSpeakerSkinID::brownPaulownia:
            return "Brown Paulownia";
        case MaterialSpeakerSkinID::transparentInternal:
            return "Transparent Internal";
    }
    return {};
}

}  // namespace quorvel
