/*
 * Checks the rules that drive skins for a group of connected speakers: how often analysis and
 * evaluation run, which status text a recommendation gets, how a skin change fans out to members,
 * and how a member's selection request is judged. The helpers build members whose tokens differ in
 * their first byte, so each result can be matched to its member. One bad member makes the fan-out
 * refuse the whole group, while building contexts drops just that member.
 */
#include "core/audio/program_audio_skin_group_policy.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/skin/auto_material_skin_policy.hpp"
#include "tests/core/audio/audio_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace ProgramAudioSkinGroupPolicy;
using test::device;
using test::id;

// Only the first byte varies; the length and the other bytes come from the shared test token, so
// the result is still accepted as a token.
Bytes tokenOf(std::uint8_t first) {
    Bytes bytes = test::token();
    bytes[0] = first;
    return bytes;
}

// Numbering starts at 1, so the member at index i has device i + 1 and a token whose first byte is
// i + 1.
std::vector<ProgramAudioSkinGroupMember> members(int count) {
    std::vector<ProgramAudioSkinGroupMember> result;
    for (int n = 1; n <= count; ++n) {
        result.push_back({device(n), tokenOf(static_cast<std::uint8_t>(n))});
    }
    return result;
}

TEST(ProgramAudioSkinGroup, ReportsAreWeightedAndEvaluatedEveryFiveSeconds) {
    // With no earlier report the interval is 0.5 s. Otherwise it is the elapsed time held between
    // 1/240 s and 1 s: 100 - 97 = 3 becomes 1, 0.001 becomes 1/240, and 0.5 passes unchanged.
    EXPECT_EQ(analysisInterval(std::nullopt, 100), 0.5);
    EXPECT_EQ(analysisInterval(97, 100), 1);
    EXPECT_EQ(analysisInterval(99.999, 100), 1.0 / 240);
    EXPECT_EQ(analysisInterval(99.5, 100), 0.5);

    // Reports 0.5 s apart: one evaluation every tenth report.
    std::optional<double> lastEvaluation;
    int evaluations = 0;
    for (int report = 0; report < 40; ++report) {
        const double now = 10 + report * 0.5;
        if (shouldEvaluate(lastEvaluation, now)) {
            ++evaluations;
            lastEvaluation = now;
        }
    }
    // The first report evaluates at once because nothing is recorded yet, then those at 15, 20 and
    // 25 s follow. The last report comes at 29.5 s, short of 30.
    EXPECT_EQ(evaluations, 4);
    EXPECT_FALSE(shouldEvaluate(10, 14.999));
    EXPECT_TRUE(shouldEvaluate(10, 15));
}

TEST(ProgramAudioSkinGroup, SilenceRecommendsNothingAndShortAnalysesSaySo) {
    MaterialSkinAnalysisAccumulator silent;
    for (int report = 0; report < 20; ++report) silent.add(ProgramAudioVisualLevel::silent(), 0.5);
    EXPECT_EQ(silent.features(), std::nullopt);

    MaterialSkinRecommendation early{MaterialSpeakerSkinID::blackEbony, 0.6, 0.3, 14.5};
    EXPECT_EQ(recommendationStatus(early), analysingStatus);
    // The 15 s bound is inclusive; 14.5 s still counts as analysing.
    early.analyzedDurationSeconds = 15;
    EXPECT_EQ(recommendationStatus(early), recommendOnlyStatus);
    EXPECT_EQ(appliedRecommendationStatus(3),
              "추천 스킨을 연결된 스피커 3대에 부드럽게 적용했습니다.");
    EXPECT_EQ(forwardedRequestStatus(2),
              "선택한 스피커 스킨 변경 요청을 연결된 스피커 2대에 전송했습니다.");
}

TEST(ProgramAudioSkinGroup, CommandsGoToEveryMemberOrToNone) {
    const Uuid request = id(80);
    const auto transition =
        static_cast<std::uint16_t>(AutoMaterialSkinPolicy::standard().audioTransitionMilliseconds);
    auto applied = commands(members(3), SpeakerSkinStyle::brownPaulownia, request, transition);
    ASSERT_EQ(applied.size(), 3u);
    for (std::size_t i = 0; i < applied.size(); ++i) {
        EXPECT_EQ(applied[i].receiverID, device(static_cast<int>(i) + 1));
        EXPECT_EQ(applied[i].audioSessionToken, tokenOf(static_cast<std::uint8_t>(i + 1)));
        EXPECT_EQ(applied[i].connectedSpeakerCount, 3);
        EXPECT_EQ(applied[i].transitionMilliseconds, 1500);
        EXPECT_EQ(applied[i].requestID, request);
    }
    // An absent transition is valid and stays absent in the command, unlike one outside the range,
    // which refuses the whole group.
    EXPECT_EQ(commands(members(2), SpeakerSkinStyle::ocean, request, std::nullopt)[0]
                  .transitionMilliseconds,
              std::nullopt);

    struct Case {
        const char* what;
        std::vector<ProgramAudioSkinGroupMember> group;
        std::optional<std::uint16_t> transition;
    };
    auto withoutToken = members(3);
    withoutToken[1].audioSessionToken.reset();
    auto shortToken = members(2);
    shortToken[0].audioSessionToken = Bytes(15);
    const Case refused[] = {
        {"no members", {}, 1500},
        {"five members", members(5), 1500},
        {"a member without a token", withoutToken, 1500},
        {"a member with a bad token", shortToken, 1500},
        {"transition outside 300...2000", members(2), 250},
    };
    for (const auto& c : refused) {
        EXPECT_TRUE(commands(c.group, SpeakerSkinStyle::graphite, request, c.transition).empty())
            << c.what;
    }

    // Contexts skip what cannot be bound instead.
    auto bound = contexts(withoutToken);
    ASSERT_EQ(bound.size(), 2u);
    // The count covers the full group of three although the second member was skipped, so it can
    // exceed the number of contexts.
    EXPECT_EQ(bound[0].connectedSpeakerCount, 3);
    EXPECT_EQ(bound[1].receiverID, device(3));
    EXPECT_TRUE(contexts(members(5)).empty());
}

TEST(ProgramAudioSkinGroup, RequestChecksRunInOrder) {
    using Kind = SelectionRequestDecision::Kind;
    const DeviceID sender = device(2);
    struct Context {
        std::optional<Bytes> token;
        bool member = true;
        std::optional<Uuid> mostRecent;
    };
    struct Case {
        const char* what;
        std::function<void(SpeakerSkinGroupSelectionRequest&, Context&)> edit;
        SelectionRequestDecision expected;
    };
    // Faults in the request itself clean up the sender, while a mismatch with the recorded state
    // resends the context. Repetition is judged by request id, not by skin: id 82 is ignored when
    // 82 is on record, but applies after 81.
    const Case cases[] = {
        {"fresh request", [](auto&, auto&) {}, {Kind::apply, {}}},
        {"zero request id",
         [](auto& r, auto&) { r.requestID = Uuid::zero(); },
         {Kind::cleanUpSender, invalidRequestReason}},
        {"short token",
         [](auto& r, auto&) { r.audioSessionToken = Bytes(4); },
         {Kind::cleanUpSender, invalidRequestReason}},
        {"another receiver's name",
         [](auto& r, auto&) { r.receiverID = device(3); },
         {Kind::cleanUpSender, foreignReceiverReason}},
        {"stale token", [](auto&, auto& c) { c.token = tokenOf(9); }, {Kind::resendContext, {}}},
        {"no token on record", [](auto&, auto& c) { c.token.reset(); }, {Kind::resendContext, {}}},
        {"not a member", [](auto&, auto& c) { c.member = false; }, {Kind::resendContext, {}}},
        {"repeated", [](auto& r, auto& c) { c.mostRecent = r.requestID; }, {Kind::ignore, {}}},
        {"a new id with the same skin",
         [](auto&, auto& c) { c.mostRecent = id(81); },
         {Kind::apply, {}}},
    };
    for (const auto& c : cases) {
        // Each case starts from a request that would be applied, with a matching token, membership
        // and no earlier request. The edit changes one input, so the decision can be traced to it.
        SpeakerSkinGroupSelectionRequest request{id(82), sender, tokenOf(2),
                                                 SpeakerSkinStyle::ocean};
        Context context{tokenOf(2), true, std::nullopt};
        c.edit(request, context);
        EXPECT_EQ(decide(request, sender, context.token, context.member, context.mostRecent),
                  c.expected)
            << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
