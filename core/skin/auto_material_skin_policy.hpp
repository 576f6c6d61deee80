#pragma once

#include <span>

#include "core/skin/auto_material_skin_mode.hpp"
#include "core/skin/material_skin_recommendation.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The thresholds a recommended skin passes before the group switches to it
// by itself, and the cross-fades of an applied skin. The host only ever shows
// the recommendation; of the policy it reads the sound's transition. `make`
// repairs; decoding keeps what it reads. Plain value; any thread.
struct AutoMaterialSkinPolicy {
    double minimumAnalysisSeconds = 15;
    double minimumConfidence = 0.35;
    double minimumScoreLead = 0.08;
    int minimumStableWindows = 3;
    double switchCooldownSeconds = 60;
    int audioTransitionMilliseconds = 1500;
    int visualTransitionMilliseconds = 1500;

    static constexpr AutoMaterialSkinPolicy standard() { return {}; }

    // Analysis at least 5 s, confidence and lead within 0...1, at least two
    // stable windows, a cooldown of at least 15 s and both cross-fades within
    // 1000...2000 ms; a bound itself stays, a NaN becomes the standard value.
    static AutoMaterialSkinPolicy make(double minimumAnalysisSeconds, double minimumConfidence,
                                       double minimumScoreLead, int minimumStableWindows,
                                       double switchCooldownSeconds,
                                       int audioTransitionMilliseconds,
                                       int visualTransitionMilliseconds);

    // True when the first of `recommendations` (best first) may be applied
    // without the user: consent given, enough analysed sound, confident, the
    // same winner over enough evaluations, the cooldown over and a clear lead.
    // Every comparison is inclusive and fails on a NaN.
    bool shouldSwitchAutomatically(AutoMaterialSkinMode mode,
                                   std::span<const MaterialSkinRecommendation> recommendations,
                                   int stableWindowCount, double secondsSinceLastSwitch) const;

    bool operator==(const AutoMaterialSkinPolicy&) const = default;
};

QUORVEL_JSON_DECLARE(AutoMaterialSkinPolicy);

}  // namespace quorvel
