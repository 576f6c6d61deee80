#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/skin/internal_skin_asset_profile.hpp"
#include "core/skin/material_dsp_composition.hpp"
#include "core/skin/material_skin_transition_plan.hpp"
#include "core/skin/material_speaker_skin_id.hpp"
#include "core/skin/speaker_equalizer_settings.hpp"
#include "core/skin/speaker_interior_color_theme.hpp"
#include "core/skin/speaker_skin_style.hpp"

namespace quorvel {

// What a simulated speaker puts on with a skin, as a receiver would apply
// it: the style's equalizer, its material's sound at the standard strength
// in a room and on a device it knows nothing about, the cross-fade from the
// sound it wore before, the standard interior tint and, for the internal
// skin, the image asset. Plain value.
struct SimulatedSpeakerSkin {
    SpeakerSkinStyle style = SpeakerSkinStyle::classic;
    double playbackLevelDBFS = 0;
    SpeakerEqualizerSettings equalizer;
    // None for a style without a material.
    std::optional<MaterialDSPComposition> composition;
    // From the previous composition (flat without one) to this one (flat
    // without one).
    MaterialSkinTransitionPlan transition;
    std::optional<MaterialSpeakerSkinID> previousMaterial;
    std::optional<SpeakerInteriorThemeColor> interiorColor;
    std::optional<InternalSkinAssetProfile> asset;

    // `transitionMilliseconds` is the command's cross-fade, when it names one.
    static SimulatedSpeakerSkin wear(SpeakerSkinStyle style, double playbackLevelDBFS,
                                     const std::optional<MaterialDSPComposition>& previous,
                                     std::optional<std::uint16_t> transitionMilliseconds);

    // One line each for the equalizer, the composition, the transition, the
    // interior and (the internal skin only) the asset.
    std::vector<std::string> lines() const;

    bool operator==(const SimulatedSpeakerSkin&) const = default;
};

// The dial and percentage a volume shows: "dial +0.0°, 50 %".
std::string volumeDialText(double volume);

}  // namespace quorvel
