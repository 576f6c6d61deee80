/*
 * Fills in the block's fixed Korean texts and accessibility identifiers, copies the given status,
 * and adds the recommendation part when there is one to show.
 */
#include "app/presenters/program_audio_skin_recommendation.hpp"

namespace quorvel {

ProgramAudioSkinRecommendationBlock programAudioSkinRecommendationBlock(
    const std::optional<std::string>& title,
    const std::optional<MaterialSkinRecommendation>& recommendation, std::string_view status) {
    ProgramAudioSkinRecommendationBlock block;
    block.heading = "그룹 스킨 추천";
    block.modeBadge = "추천 전용";
    block.modeAccessibilityID = "host.audio.skin-recommendation.mode";
    // Both are dereferenced below, so both must be present; with one missing the optional stays
    // empty while the heading, status and caption are still filled.
    if (title && recommendation) {
        block.recommendation = ProgramAudioSkinRecommendationBlock::Recommendation{
            "추천 · " + *title, MaterialSkinListeningGuideCatalog::guide(recommendation->skinID),
            "모두 적용"};
    }
    block.status = std::string(status);
    block.statusAccessibilityID = "host.audio.skin-recommendation.status";
    block.caption =
        "곡이 바뀌어도 재질과 색상은 유지됩니다. Transparent Internal은 모델별 내부 자산 검증 "
        "전까지 각 기기에서만 선택됩니다.";
    return block;
}

}  // namespace quorvel
