#pragma once

#include <optional>

#include "core/skin/material_band_curve.hpp"
#include "core/skin/material_speaker_skin_id.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The fixed sound and motion of one material skin. Of a profile the composer
// and the equalizer mapping read only the skin and its static curve; the
// other groups are checked, coded and carried along unchanged. Decoding
// keeps what it reads; `validate()` judges it. Plain values; any thread.

struct MaterialTransientProfile {
    double attackEmphasis = 0;
    double bassDecayMultiplier = 1;
    double highDecayMultiplier = 1;

    bool operator==(const MaterialTransientProfile&) const = default;
};

struct MaterialResonanceProfile {
    // Absent for a material without a resonance of its own.
    std::optional<double> centerFrequencyHz;
    double bandwidthOctaves = 1;
    double maximumContributionDB = 0;

    bool operator==(const MaterialResonanceProfile&) const = default;
};

struct MaterialDampingProfile {
    double bassDamping = 0;
    double highFrequencyDamping = 0;

    bool operator==(const MaterialDampingProfile&) const = default;
};

struct MaterialStereoProfile {
    double maximumWidthIncreasePercent = 0;
    double depthEmphasisPercent = 0;
    double minimumPhaseCorrelation = 0;

    bool operator==(const MaterialStereoProfile&) const = default;
};

struct MaterialVisualBehavior {
    double wooferExcursion = 0;
    double peripheralExcursion = 0;
    double attackMultiplier = 1;
    double releaseMultiplier = 1;
    double cabinetResponse = 0;
    double reflectionResponse = 0;

    bool operator==(const MaterialVisualBehavior&) const = default;
};

struct MaterialAcousticProfile {
    MaterialSpeakerSkinID id = MaterialSpeakerSkinID::blackEbony;
    // The skin's tonal character at full strength.
    MaterialBandCurve staticCurve;
    MaterialTransientProfile transient;
    MaterialResonanceProfile resonance;
    MaterialDampingProfile damping;
    MaterialStereoProfile stereo;
    MaterialVisualBehavior visual;

    // The curve's own check (invalidCurve), then invalidProfile unless every
    // other figure is finite and not negative, the stereo percentages are at
    // most 8, the phase correlation at most 1, the resonance's contribution
    // at most 3 dB and a centre frequency, when present, is finite.
    void validate() const;

    bool operator==(const MaterialAcousticProfile&) const = default;
};

QUORVEL_JSON_DECLARE(MaterialTransientProfile);
QUORVEL_JSON_DECLARE(MaterialResonanceProfile);
QUORVEL_JSON_DECLARE(MaterialDampingProfile);
QUORVEL_JSON_DECLARE(MaterialStereoProfile);
QUORVEL_JSON_DECLARE(MaterialVisualBehavior);
QUORVEL_JSON_DECLARE(MaterialAcousticProfile);

}  // namespace quorvel
