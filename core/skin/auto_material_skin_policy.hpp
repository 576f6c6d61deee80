#pragma once

namespace quorvel {

// The thresholds a recommended skin passes before the group switches to it
// by itself, and the cross-fades of an applied skin. The host only ever shows
// the recommendation; of the policy it reads the sound's transition.
struct AutoMaterialSkinPolicy {
    double minimumAnalysisSeconds = 15;
    double minimumConfidence = 0.35;
    double minimumScoreLead = 0.08;
    int minimumStableWindows = 3;
    double switchCooldownSeconds = 60;
    int audioTransitionMilliseconds = 1500;
    int visualTransitionMilliseconds = 1500;

    static constexpr AutoMaterialSkinPolicy standard() { return {}; }

    bool operator==(const AutoMaterialSkinPolicy&) const = default;
};

}  // namespace quorvel
