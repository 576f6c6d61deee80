#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/skin/material_skin_listening_guide.hpp"
#include "core/skin/material_skin_recommendation.hpp"

namespace quorvel {

// The audio page's group-skin block: its header with the mode badge, the
// recommended skin with its listening guide and the apply button while
// there is one, the analysis status and the fixed caption. The host only
// recommends: the badge always reads "추천 전용". Pure; any thread.
struct ProgramAudioSkinRecommendationBlock {
    struct Recommendation {
        // "추천 · Black Ebony"
        std::string title;
        // What the guide says of the skin; the page shows its character title.
        MaterialSkinListeningGuide guide;
        std::string applyTitle;

        bool operator==(const Recommendation&) const = default;
    };

    std::string heading;
    std::string modeBadge;
    std::string modeAccessibilityID;
    std::optional<Recommendation> recommendation;
    std::string status;
    std::string statusAccessibilityID;
    std::string caption;

    bool operator==(const ProgramAudioSkinRecommendationBlock&) const = default;
};

// `title` is the model's display name of the recommended skin, absent
// without a recommendation.
ProgramAudioSkinRecommendationBlock programAudioSkinRecommendationBlock(
    const std::optional<std::string>& title,
    const std::optional<MaterialSkinRecommendation>& recommendation, std::string_view status);

}  // namespace quorvel
