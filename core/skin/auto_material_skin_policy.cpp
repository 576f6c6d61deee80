/*
 * Repairs the thresholds for automatic skin changes and decides whether a change may happen.
 * `make` passes each argument through a bound, with the standard policy filling in for NaN;
 * shouldSwitchAutomatically then checks consent, the leading recommendation and the timing against
 * the stored thresholds, and the first failed check ends it. It keeps no state, so the caller
 * supplies the window count and the time since the last switch.
 */
#include "core/skin/auto_material_skin_policy.hpp"

#include <algorithm>
#include <cmath>

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AutoMaterialSkinPolicy, minimumAnalysisSeconds, minimumConfidence,
                    minimumScoreLead, minimumStableWindows, switchCooldownSeconds,
                    audioTransitionMilliseconds, visualTransitionMilliseconds)

namespace {

constexpr AutoMaterialSkinPolicy kStandard = AutoMaterialSkinPolicy::standard();

// A threshold that is not a number carries no intent: the standard one
// stands in for it.
double atLeast(double value, double lowest, double standard) {
    // Checked first because std::max would hand a NaN in this position straight back.
    if (std::isnan(value)) return standard;
    return std::max(value, lowest);
}

double unit(double value, double standard) {
    if (std::isnan(value)) return standard;
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace

AutoMaterialSkinPolicy AutoMaterialSkinPolicy::make(
    double minimumAnalysisSeconds, double minimumConfidence, double minimumScoreLead,
    int minimumStableWindows, double switchCooldownSeconds, int audioTransitionMilliseconds,
    int visualTransitionMilliseconds) {
    // For example, 3 s of analysis becomes 5 and NaN becomes 15, a confidence of 1.4 becomes 1,
    // and a transition of 2500 ms becomes 2000.
    return {atLeast(minimumAnalysisSeconds, 5, kStandard.minimumAnalysisSeconds),
            unit(minimumConfidence, kStandard.minimumConfidence),
            unit(minimumScoreLead, kStandard.minimumScoreLead),
            std::max(minimumStableWindows, 2),
            atLeast(switchCooldownSeconds, 15, kStandard.switchCooldownSeconds),
            std::clamp(audioTransitionMilliseconds, 1000, 2000),
            std::clamp(visualTransitionMilliseconds, 1000, 2000)};
}

bool AutoMaterialSkinPolicy::shouldSwitchAutomatically(
    AutoMaterialSkinMode mode, std::span<const MaterialSkinRecommendation> recommendations,
    int stableWindowCount, double secondsSinceLastSwitch) const {
    if (mode != AutoMaterialSkinMode::automaticWithUserConsent) return false;
    if (recommendations.empty()) return false;
    const MaterialSkinRecommendation& first = recommendations.front();
    // Written as a negated comparison because any comparison with NaN is false: `>` in its place
    // would let a NaN through.
    if (!(minimumAnalysisSeconds <= first.analyzedDurationSeconds)) return false;
    if (!(minimumConfidence <= first.confidence)) return false;
    if (!(stableWindowCount >= minimumStableWindows)) return false;
    if (!(switchCooldownSeconds <= secondsSinceLastSwitch)) return false;
    // A lone recommendation has no rival, so its whole score is the lead. Scores of 0.50 and 0.43
    // lead by 0.07, short of the standard 0.08.
    const double lead =
        recommendations.size() == 1 ? first.score : first.score - recommendations[1].score;
    return minimumScoreLead <= lead;
}

}  // namespace quorvel
