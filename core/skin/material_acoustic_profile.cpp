/*
 * Maps a material profile and its five groups to JSON and decides whether a profile may be used.
 * Nothing is judged until validate() is called, which hands the curve to its own check and then
 * tests the other figures here. The first check that fails throws, and no value is altered.
 */
#include "core/skin/material_acoustic_profile.hpp"

#include <cmath>

#include "core/skin/material_speaker_skin_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(MaterialTransientProfile, attackEmphasis, bassDecayMultiplier,
                    highDecayMultiplier)
QUORVEL_JSON_FIELDS(MaterialResonanceProfile, centerFrequencyHz, bandwidthOctaves,
                    maximumContributionDB)
QUORVEL_JSON_FIELDS(MaterialDampingProfile, bassDamping, highFrequencyDamping)
QUORVEL_JSON_FIELDS(MaterialStereoProfile, maximumWidthIncreasePercent, depthEmphasisPercent,
                    minimumPhaseCorrelation)
QUORVEL_JSON_FIELDS(MaterialVisualBehavior, wooferExcursion, peripheralExcursion, attackMultiplier,
                    releaseMultiplier, cabinetResponse, reflectionResponse)
QUORVEL_JSON_FIELDS(MaterialAcousticProfile, id, staticCurve, transient, resonance, damping, stereo,
                    visual)

namespace {

// Turns each failed check into the same error, so a caller learns that the profile is bad but not
// which figure.
void require(bool holds) {
    if (!holds) throw MaterialSpeakerSkinError(MaterialSpeakerSkinErrorCase::invalidProfile);
}

}  // namespace

void MaterialAcousticProfile::validate() const {
    staticCurve.validate();
    // The centre frequency stays out of this list because it is optional; it has its own, looser
    // test at the end.
    const double figures[] = {transient.attackEmphasis,        transient.bassDecayMultiplier,
                              transient.highDecayMultiplier,   resonance.bandwidthOctaves,
                              resonance.maximumContributionDB, damping.bassDamping,
                              damping.highFrequencyDamping,    stereo.maximumWidthIncreasePercent,
                              stereo.depthEmphasisPercent,     stereo.minimumPhaseCorrelation,
                              visual.wooferExcursion,          visual.peripheralExcursion,
                              visual.attackMultiplier,         visual.releaseMultiplier,
                              visual.cabinetResponse,          visual.reflectionResponse};
    // Infinity would pass the comparison with 0, so isfinite has to catch it; 0 itself passes,
    // even for a multiplier.
    for (double figure : figures) require(std::isfinite(figure) && figure >= 0);
    require(stereo.maximumWidthIncreasePercent <= 8 && stereo.depthEmphasisPercent <= 8 &&
            stereo.minimumPhaseCorrelation <= 1 && resonance.maximumContributionDB <= 3);
    // Any finite centre will do: the composer never reads it.
    require(!resonance.centerFrequencyHz || std::isfinite(*resonance.centerFrequencyHz));
}

}  // namespace quorvel
