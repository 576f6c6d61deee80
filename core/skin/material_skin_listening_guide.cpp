/*
 * Serves fixed listening texts for the material skins from one table, built on the first call and
 * kept until the program ends, so the references handed out can be kept.
 */
#include "core/skin/material_skin_listening_guide.hpp"

#include <array>

namespace quorvel::MaterialSkinListeningGuideCatalog {

const MaterialSkinListeningGuide& guide(MaterialSpeakerSkinID skin) {
    using enum MaterialMusicStyle;
    // Indexed by the skin's case order.
    static const std::array<MaterialSkinListeningGuide, 4> guides{{
        {MaterialSpeakerSkinID::blackEbony,
         "Deep & Powerful",
         {"Dense", "Tight", "Deep"},
         {orchestra, cinema, jazz, rhythmAndBlues, soul, rock}},
        {MaterialSpeakerSkinID::silverAluminum,
         "Fast & Precise",
         {"Fast", "Precise", "Detailed"},
         {electronic, edm, pop, rock, metal, fusion}},
        {MaterialSpeakerSkinID::brownPaulownia,
         "Natural & Warm",
         {"Natural", "Warm", "Organic"},
         {acoustic, jazz, classical, folk, vocal, piano, chamber}},
        {MaterialSpeakerSkinID::transparentInternal,
         "Reference & Clear",
         {"Neutral", "Clean", "Precise"},
         {reference, highResolution, classical, jazz, acoustic, allGenres}},
    }};
    // The row is picked by the enumerator's value with no bounds check, so rows must follow the
    // declaration order: brownPaulownia has value 2 and gets the third row.
    return guides[static_cast<std::size_t>(skin)];
}

}  // namespace quorvel::MaterialSkinListeningGuideCatalog
