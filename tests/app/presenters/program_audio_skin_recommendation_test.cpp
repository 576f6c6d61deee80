/*
 * Checks the panel block that offers a recommended speaker skin: texts and accessibility ids that
 * stay fixed, a status passed in by the caller, and an optional row that joins the skin's name
 * with its listening guide.
 */
#include "app/presenters/program_audio_skin_recommendation.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(ProgramAudioSkinRecommendationBlock, ShowsTheGuideOfTheRecommendedSkin) {
    const MaterialSkinRecommendation recommended{MaterialSpeakerSkinID::brownPaulownia, 0.7, 0.4,
                                                 20};
    // Name and skin id are separate inputs: the title is built from the string, the guide is
    // looked up by the id.
    const auto block = programAudioSkinRecommendationBlock(std::string("Brown Paulownia"),
                                                           recommended, "추천 갱신 중");
    EXPECT_EQ(block.heading, "그룹 스킨 추천");
    EXPECT_EQ(block.modeBadge, "추천 전용");
    EXPECT_EQ(block.modeAccessibilityID, "host.audio.skin-recommendation.mode");
    // An assertion, because the lines below dereference the optional.
    ASSERT_TRUE(block.recommendation);
    EXPECT_EQ(block.recommendation->title, "추천 · Brown Paulownia");
    EXPECT_EQ(block.recommendation->guide.characterTitle, "Natural & Warm");
    // Compares the entire guide with the catalog entry, so rewording the catalog breaks just the
    // one title pinned above.
    EXPECT_EQ(block.recommendation->guide,
              MaterialSkinListeningGuideCatalog::guide(MaterialSpeakerSkinID::brownPaulownia));
    EXPECT_EQ(block.recommendation->applyTitle, "모두 적용");
    EXPECT_EQ(block.status, "추천 갱신 중");
    EXPECT_EQ(block.statusAccessibilityID, "host.audio.skin-recommendation.status");
    EXPECT_EQ(block.caption,
              "곡이 바뀌어도 재질과 색상은 유지됩니다. Transparent Internal은 모델별 내부 자산 "
              "검증 전까지 각 기기에서만 선택됩니다.");
}

TEST(ProgramAudioSkinRecommendationBlock, HasNoRowWithoutARecommendation) {
    const auto block = programAudioSkinRecommendationBlock(std::nullopt, std::nullopt, "");
    EXPECT_FALSE(block.recommendation);
    EXPECT_EQ(block.modeBadge, "추천 전용") << "the host only ever recommends";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
