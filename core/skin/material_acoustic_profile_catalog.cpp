#include "core/skin/material_acoustic_profile_catalog.hpp"

#include <array>

namespace quorvel::MaterialAcousticProfileCatalog {

const MaterialAcousticProfile& profile(MaterialSpeakerSkinID skin) {
    using enum MaterialSpeakerSkinID;
    // Indexed by the skin's case order. Ebony lifts the low end and rolls off
    // the top, aluminium lifts the top, paulownia warms bass and low mids,
    // the internal skin stays within a quarter of a decibel.
    static const std::array<MaterialAcousticProfile, 4> profiles{{
        {blackEbony,
         {0.8, 1.2, 0.2, 0.0, -0.35, -0.6},
         {0.07, 0.92, 0.9},
         {105.0, 1.35, 0.35},
         {0.82, 0.78},
         {2.0, 2.0, 0.2},
         {1.0, 0.42, 0.88, 0.82, 0.72, 0.35}},
        {silverAluminum,
         {0.0, 0.3, -0.3, 0.0, 0.7, 0.6},
         {0.1, 0.84, 0.88},
         {std::nullopt, 1.0, 0.0},
         {0.9, 0.3},
         {7.0, 2.0, 0.2},
         {0.72, 0.58, 1.18, 0.74, 0.32, 0.92}},
        {brownPaulownia,
         {0.15, 0.7, 0.7, 0.2, 0.0, -0.1},
         {0.03, 1.08, 1.02},
         {220.0, 1.4, 0.3},
         {0.62, 0.42},
         {5.0, 5.0, 0.2},
         {0.88, 0.48, 0.82, 1.12, 0.68, 0.56}},
        {transparentInternal,
         {0.0, 0.2, -0.2, 0.0, 0.25, 0.25},
         {0.04, 1.0, 1.0},
         {std::nullopt, 1.0, 0.0},
         {0.5, 0.5},
         {3.0, 1.0, 0.2},
         {0.34, 0.3, 1.05, 1.0, 0.12, 0.18}},
    }};
    return profiles[static_cast<std::size_t>(skin)];
}

}  // namespace quorvel::MaterialAcousticProfileCatalog
