#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/skin/material_skin_recommendation.hpp"
#include "core/skin/material_speaker_skin_id.hpp"
#include "core/skin/speaker_skin_group.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// One member of the speaker group the skins are kept in step over, in
// speaker order; its token is absent when its record has none.
struct ProgramAudioSkinGroupMember {
    DeviceID receiverID;
    std::optional<Bytes> audioSessionToken;
};

// What the host decides about the group's skins: when the running analysis
// is evaluated, what the recommendation line says, which commands a skin
// change sends (all or nothing) and how a receiver's request is judged.
// Times are seconds of the caller's uptime clock.
namespace ProgramAudioSkinGroupPolicy {

inline constexpr std::size_t maximumMembers = 4;
inline constexpr double firstReportIntervalSeconds = 0.5;
inline constexpr double evaluationIntervalSeconds = 5;
// A recommendation analysed for less than this is still called an analysis.
inline constexpr double settledAnalysisSeconds = 15;
// A group is never recommended the transparent skin.
inline constexpr std::array<MaterialSpeakerSkinID, 3> candidates = {
    MaterialSpeakerSkinID::blackEbony, MaterialSpeakerSkinID::silverAluminum,
    MaterialSpeakerSkinID::brownPaulownia};

inline constexpr std::string_view needsTwoSpeakersStatus =
    "스피커 2대 이상을 연결하면 컴퓨터 원본 소리 기준으로 같은 스킨을 추천합니다.";
inline constexpr std::string_view analysingStatus = "컴퓨터 원본 소리의 음향 특징을 분석 중입니다.";
inline constexpr std::string_view recommendOnlyStatus =
    "추천만 표시 중입니다. ‘모두 적용’을 눌러야 변경됩니다.";
inline constexpr std::string_view resetStatus =
    "추천만 표시하며 사용자가 적용하기 전에는 스킨을 바꾸지 않습니다.";
inline constexpr std::string_view notReadyToApplyStatus =
    "스피커 2대 이상의 원본 소리를 조금 더 분석한 뒤 적용할 수 있습니다.";
inline constexpr std::string_view groupChangedStatus =
    "그룹 상태가 바뀌어 스킨을 일부에만 적용하지 않았습니다. 다시 시도하세요.";
inline constexpr std::string_view invalidRequestReason =
    "올바르지 않은 스피커 스킨 동기화 요청을 차단했습니다.";
inline constexpr std::string_view foreignReceiverReason =
    "다른 기기 이름으로 보낸 스킨 동기화 요청을 차단했습니다.";

// The weight of a level report: 0.5 s for the first one, otherwise the time
// since the previous one within 1/240...1 s.
double analysisInterval(std::optional<double> lastAnalysisUptime, double now);
// A recommendation is computed at most every 5 s.
bool shouldEvaluate(std::optional<double> lastEvaluationUptime, double now);
std::string_view recommendationStatus(const MaterialSkinRecommendation& best);
std::string appliedRecommendationStatus(std::size_t memberCount);
std::string forwardedRequestStatus(std::size_t sentCount);

// One context per member that has a token and passes the check; none for a
// group of no or more than four members.
std::vector<SpeakerSkinGroupContext> contexts(
    const std::vector<ProgramAudioSkinGroupMember>& members);

// One command per member, or none at all when the group is empty or larger
// than four, a member has no token, or a command fails its check: a group
// never wears two skins because one member could not be told.
std::vector<SpeakerSkinGroupSelectionCommand> commands(
    const std::vector<ProgramAudioSkinGroupMember>& members, SpeakerSkinStyle skin,
    const Uuid& requestID, std::optional<std::uint16_t> transitionMilliseconds);

struct SelectionRequestDecision {
    enum class Kind {
        cleanUpSender,  // with `cleanupReason`
        resendContext,  // the binding is stale: every member gets its context again
        ignore,         // a repeated request
        apply,          // record the request, then send the skin to the group
    };
    Kind kind = Kind::ignore;
    std::string_view cleanupReason;

    bool operator==(const SelectionRequestDecision&) const = default;
};

// The checks in order: validity, sender, binding, membership, repetition.
SelectionRequestDecision decide(const SpeakerSkinGroupSelectionRequest& request,
                                const DeviceID& sender,
                                const std::optional<Bytes>& senderAudioSessionToken,
                                bool senderIsMember,
                                const std::optional<Uuid>& mostRecentRequestID);

}  // namespace ProgramAudioSkinGroupPolicy

}  // namespace quorvel
