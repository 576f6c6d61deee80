/*
 * Works out what a speaker skin applies at a given playback level and turns the result into report
 * text. `wear` gathers everything into one value: equalizer, material composition, cross-fade from
 * the previous composition, interior tint and, for one style, an asset. `lines` then only formats
 * that value through the local helpers, so the report shows the stored decisions and does not
 * compose anew. The volume dial's text is formatted separately and needs no skin.
 */
#include "tools/receiver-sim/audio/simulated_speaker_skin.hpp"

#include <cstdio>

#include "core/skin/material_acoustic_profile_catalog.hpp"
#include "core/skin/material_skin_dsp_composer.hpp"
#include "core/skin/material_speaker_skin_id.hpp"
#include "core/skin/speaker_skin_style_equalizer.hpp"
#include "core/skin/speaker_volume_control_geometry.hpp"
#include "core/skin/transparent_internal_skin_asset_catalog.hpp"

namespace quorvel {

namespace {

// The sign is printed for boosts as well as cuts, with three decimals: 1.5 becomes "+1.500" and -2
// becomes "-2.000".
std::string decibels(double value) {
    char text[32];
    // Adding 0 turns the -0 of an unboosted headroom into +0.
    std::snprintf(text, sizeof text, "%+.3f", value + 0.0);
    return text;
}

std::string skinName(const std::optional<MaterialSpeakerSkinID>& skin) {
    return skin ? std::string(caseName(*skin)) : std::string("none");
}

std::string equalizerLine(const SpeakerEqualizerSettings& eq) {
    return "skin equalizer: 80 Hz " + decibels(eq.bass80HzDB) + ", 250 Hz " +
           decibels(eq.warmth250HzDB) + ", 1 kHz " + decibels(eq.mid1kHzDB) + ", 4 kHz " +
           decibels(eq.presence4kHzDB) + ", 12 kHz " + decibels(eq.air12kHzDB) + " dB";
}

// `level` has to be the one the composition was made with, or the printed level and level factor
// would not belong together. The word "standard" is fixed text that matches the strength preset
// passed in `wear`, so change both together.
std::string compositionLine(const MaterialDSPComposition& c, double level) {
    char head[96];
    std::snprintf(head, sizeof head, " at %.1f dBFS (level factor %.3f):", level,
                  c.dynamicLevelFactor);
    std::string line = "skin composition: " + std::string(caseName(c.skinID)) + " standard" + head;
    // Each band reads as requested gain, effective gain, then its suppression reasons: a request
    // of 3 dB held to 1.5 dB gives "+3.000->+1.500" followed by the reason names.
    for (const MaterialBandDecision& decision : c.decisions) {
        line += " " + std::string(caseName(decision.band)) + " " +
                decibels(decision.requestedGainDB) + "->" + decibels(decision.effectiveGainDB);
        for (MaterialSuppressionReason reason : decision.suppressionReasons) {
            line += " " + std::string(caseName(reason));
        }
        // The last band gets its comma too, which separates it from the projection that follows.
        line += ",";
    }
    const auto projection = c.legacyFiveBandProjection.bandGains();
    line += " projection";
    for (double gain : projection) line += " " + decibels(gain);
    line += " dB, headroom " + decibels(c.globalHeadroomGainDB) + " dB";
    if (c.roomCalibrationApplied) line += ", room calibrated";
    return line;
}

std::string interiorLine(const std::optional<SpeakerInteriorThemeColor>& color) {
    // Preset and intensity are read from the theme again, while `color` was resolved in `wear`;
    // both must use the same theme for the line to be consistent.
    const auto theme = SpeakerInteriorColorTheme::standard();
    std::string line = "skin interior: " + std::string(caseName(theme.preset));
    if (!color) return line + ", the material's own colour";
    char text[96];
    std::snprintf(text, sizeof text, ", tint %.2f %.2f %.2f at %.2f", color->red, color->green,
                  color->blue, theme.intensity);
    return line + text;
}

std::string assetLine(const InternalSkinAssetProfile& asset) {
    std::string line = "skin asset: " + asset.assetName + " (" +
                       std::string(caseName(asset.evidence)) + "), " +
                       std::to_string(asset.referencePixelWidth) + "x" +
                       std::to_string(asset.referencePixelHeight) + ",";
    for (const InternalSkinSpeakerMask& mask : asset.speakerMasks) {
        line +=
            " " + std::string(caseName(mask.position)) + " " + std::string(caseName(mask.channel));
    }
    return line;
}

}  // namespace

// The composition must be filled in before the transition is planned, because the plan reads it as
// its target. A missing composition on either side is replaced by a default-constructed one, so
// the plan is made even for the first skin.
SimulatedSpeakerSkin SimulatedSpeakerSkin::wear(
    SpeakerSkinStyle style, double playbackLevelDBFS,
    const std::optional<MaterialDSPComposition>& previous,
    std::optional<std::uint16_t> transitionMilliseconds) {
    SimulatedSpeakerSkin skin;
    skin.style = style;
    skin.playbackLevelDBFS = playbackLevelDBFS;
    skin.equalizer = resolvedEqualizer(style, std::nullopt);
    // Only the previous material's id is kept, for the report; the cross-fade itself is planned
    // from the whole previous composition.
    if (previous) skin.previousMaterial = previous->skinID;
    // A style without a material leaves `composition` empty, which `lines` reports as such.
    if (auto material = materialSkinID(style)) {
        skin.composition = MaterialSkinDSPComposer::compose(
            MaterialAcousticProfileCatalog::profile(*material),
            MaterialCharacterStrengthPreset::standard, MaterialRoomAllowance::neutral(),
            MaterialDeviceAllowance::conservative(), playbackLevelDBFS);
    }
    // Without a named cross-fade the chain takes its shortest.
    skin.transition = MaterialSkinTransitionPlan::make(
        previous.value_or(MaterialDSPComposition{}),
        skin.composition.value_or(MaterialDSPComposition{}), transitionMilliseconds.value_or(0));
    skin.interiorColor = SpeakerInteriorColorTheme::standard().resolvedColor();
    if (style == SpeakerSkinStyle::transparentInternal) {
        skin.asset = TransparentInternalSkinAssetCatalog::profile("", true, true);
    }
    return skin;
}

// Gives four lines in a fixed order, and a fifth only when the skin has an asset.
std::vector<std::string> SimulatedSpeakerSkin::lines() const {
    std::vector<std::string> out{equalizerLine(equalizer)};
    out.push_back(composition ? compositionLine(*composition, playbackLevelDBFS)
                              : "skin composition: none, the style has no material");
    const auto material =
        composition ? std::optional(composition->skinID) : std::optional<MaterialSpeakerSkinID>();
    out.push_back("skin transition: " + skinName(previousMaterial) + " to " + skinName(material) +
                  " over " + std::to_string(transition.durationMilliseconds) + " ms, reserving " +
                  decibels(transition.reservedHeadroomGainDB) + " dB");
    out.push_back(interiorLine(interiorColor));
    if (asset) out.push_back(assetLine(*asset));
    return out;
}

// The angle keeps its sign and one decimal: 12.34 degrees at 60 percent reads "dial +12.3°, 60 %".
std::string volumeDialText(double volume) {
    char text[48];
    std::snprintf(text, sizeof text, "dial %+.1f°, %d %%",
                  SpeakerVolumeControlGeometry::angleDegrees(volume),
                  SpeakerVolumeControlGeometry::percentage(volume));
    return text;
}

}  // namespace quorvel
