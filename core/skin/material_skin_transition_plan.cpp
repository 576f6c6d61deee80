/*
 * Builds the plan for a cross-fade between two compositions, settling its duration and headroom
 * once so that both hold for the whole fade.
 */
#include "core/skin/material_skin_transition_plan.hpp"

#include <algorithm>

#include "core/skin/material_speaker_skin_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(MaterialSkinTransitionPlan, source, target, durationMilliseconds,
                    reservedHeadroomGainDB)

MaterialSkinTransitionPlan MaterialSkinTransitionPlan::make(MaterialDSPComposition source,
                                                            MaterialDSPComposition target,
                                                            int durationMilliseconds) {
    using namespace MaterialSpeakerSkinLimits;
    // Boosts of 1.5 and 2.5 dB reserve -2.5 dB. This has to be read before the return statement,
    // which moves both compositions away.
    const double reserved = -std::max(source.effectiveMaterialCurve.maximumPositiveGainDB(),
                                      target.effectiveMaterialCurve.maximumPositiveGainDB());
    return {std::move(source), std::move(target),
            std::clamp(durationMilliseconds, minimumTransitionMilliseconds,
                       maximumTransitionMilliseconds),
            reserved};
}

}  // namespace quorvel
