#pragma once

#include <optional>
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

// The material behind a style: the glass style shows the internal skin's
// material; classic and the colour styles have none.
constexpr std::optional<MaterialSpeakerSkinID> materialSkinID(SpeakerSkinStyle style) {
    switch (style) {
        case SpeakerSkinStyle::blackEbony:
            return MaterialSpeakerSkinID::blackEbony;
        case SpeakerSkinStyle::silverAluminum:
            return MaterialSpeakerSkinID::silverAluminum;
        case SpeakerSkinStyle::brownPaulownia:
            return MaterialSpeakerSkinID::brownPaulownia;
        case SpeakerSkinStyle::transparentInternal:
        case SpeakerSkinStyle::transparentGlass:
            return MaterialSpeakerSkinID::transparentInternal;
        default:
            return std::nullopt;
    }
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
