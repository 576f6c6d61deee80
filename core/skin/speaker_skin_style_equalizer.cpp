/*
 * Picks the five gains for a skin style and reduces a six-band material curve to them.
 * defaultEqualizer looks for a material first and turns to a fixed table otherwise;
 * resolvedEqualizer calls it only when there is no selection.
 */
#include "core/skin/speaker_skin_style_equalizer.hpp"

#include "core/skin/material_acoustic_profile_catalog.hpp"
#include "core/skin/material_speaker_skin_id.hpp"

namespace quorvel {

SpeakerEqualizerSettings fiveBandProjection(const MaterialBandCurve& curve) {
    // Sub-bass 2 dB and bass 4 dB give 0.7 + 2.6 = 3.3 dB, which the clamp lowers to 3.
    return SpeakerEqualizerSettings{0.35 * curve.subBassDB + 0.65 * curve.bassDB, curve.lowMidDB,
                                    curve.midDB, curve.highMidDB, curve.highDB}
        .clamped();
}

SpeakerEqualizerSettings defaultEqualizer(SpeakerSkinStyle style) {
    if (auto material = materialSkinID(style)) {
        const auto& profile = MaterialAcousticProfileCatalog::profile(*material);
        return fiveBandProjection(profile.staticCurve.scaled(0.5));
    }
    switch (style) {
        case SpeakerSkinStyle::pearlWhite:
            return {0.5, -0.5, 0, 0.5, 1};
        case SpeakerSkinStyle::ocean:
            return {1, 0.5, -0.5, 0.5, 1};
        case SpeakerSkinStyle::sunrise:
            return {1.5, 1, 0, -0.5, -1};
        case SpeakerSkinStyle::graphite:
            return {-0.5, -0.5, 0, 1, 1.5};
        default:
            return {};
    }
}

SpeakerEqualizerSettings resolvedEqualizer(
    SpeakerSkinStyle style, const std::optional<SpeakerEqualizerSettings>& selectedSettings) {
    // A flat selection still counts as a selection and replaces the style's gains.
    return selectedSettings ? selectedSettings->clamped() : defaultEqualizer(style).clamped();
}

}  // namespace quorvel
