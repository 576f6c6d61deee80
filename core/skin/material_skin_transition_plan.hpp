#pragma once

#include "core/skin/material_dsp_composition.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The cross-fade of a speaker's DSP chain from one material composition to
// the next, holding for its whole length the headroom of the larger boost.
// `make` repairs the duration; a decoded plan keeps the one it carries.
struct MaterialSkinTransitionPlan {
    MaterialDSPComposition source;
    MaterialDSPComposition target;
    int durationMilliseconds = 300;
    double reservedHeadroomGainDB = 0;  // 0 or below

    // The duration clamped to 300...800 ms.
    static MaterialSkinTransitionPlan make(MaterialDSPComposition source,
                                           MaterialDSPComposition target, int durationMilliseconds);

    // The curve to apply at `progress` (0 the source's, 1 the target's).
    MaterialBandCurve curve(double progress) const {
        return source.effectiveMaterialCurve.interpolated(target.effectiveMaterialCurve, progress);
    }

    bool operator==(const MaterialSkinTransitionPlan&) const = default;
};

QUORVEL_JSON_DECLARE(MaterialSkinTransitionPlan);

}  // namespace quorvel
