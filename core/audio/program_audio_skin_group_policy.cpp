/*
 * Holds the host's decisions about a speaker group's skin: analysis timing, status lines, outgoing
 * messages and the verdict on a receiver's request. Contexts are built member by member and leave
 * out those that fail, while commands are built for the whole group or not at all. Nothing is
 * remembered here; the caller supplies the last times and the last request ID.
 */
#include "core/audio/program_audio_skin_group_policy.hpp"

#include <algorithm>

#include "core/skin/speaker_skin_group_message_error.hpp"

namespace quorvel {

namespace ProgramAudioSkinGroupPolicy {

// A clock that steps back yields 1/240 s instead of a negative weight, and a 3 s gap counts as 1
// s, so one late report cannot dominate.
double analysisInterval(std::optional<double> lastAnalysisUptime, double now) {
    if (!lastAnalysisUptime) return firstReportIntervalSeconds;
    return std::clamp(now - *lastAnalysisUptime, 1.0 / 240.0, 1.0);
}

bool shouldEvaluate(std::optional<double> lastEvaluationUptime, double now) {
    // Exactly 5 s is enough to evaluate again; a clock behind the last evaluation holds it off.
    return !lastEvaluationUptime || !(now - *lastEvaluationUptime < evaluationIntervalSeconds);
}

std::string_view recommendationStatus(const MaterialSkinRecommendation& best) {
    return best.analyzedDurationSeconds < settledAnalysisSeconds ? analysingStatus
                                                                 : recommendOnlyStatus;
}

std::string appliedRecommendationStatus(std::size_t memberCount) {
    return "추천 스킨을 연결된 스피커 " + std::to_string(memberCount) +
           "대에 부드럽게 적용했습니다.";
}

std::string forwardedRequestStatus(std::size_t sentCount) {
    return "선택한 스피커 스킨 변경 요청을 연결된 스피커 " + std::to_string(sentCount) +
           "대에 전송했습니다.";
}

std::vector<SpeakerSkinGroupContext> contexts(
    const std::vector<ProgramAudioSkinGroupMember>& members) {
    std::vector<SpeakerSkinGroupContext> result;
    if (members.empty() || members.size() > maximumMembers) return result;
    // Counts members that are skipped below as well: with three members and one lacking a token,
    // two contexts go out, each saying 3. The size limit above keeps the cast from truncating.
    const auto count = static_cast<std::uint8_t>(members.size());
    for (const auto& member : members) {
        if (!member.audioSessionToken) continue;
        SpeakerSkinGroupContext context{member.receiverID, *member.audioSessionToken, count};
        try {
            context.validate();
        } catch (const SpeakerSkinGroupMessageError&) {
            continue;
        }
        result.push_back(std::move(context));
    }
    return result;
}

std::vector<SpeakerSkinGroupSelectionCommand> commands(
    const std::vector<ProgramAudioSkinGroupMember>& members, SpeakerSkinStyle skin,
    const Uuid& requestID, std::optional<std::uint16_t> transitionMilliseconds) {
    std::vector<SpeakerSkinGroupSelectionCommand> result;
    if (members.empty() || members.size() > maximumMembers) return result;
    const auto count = static_cast<std::uint8_t>(members.size());
    for (const auto& member : members) {
        // Returning an empty list also discards the commands already built for earlier members.
        if (!member.audioSessionToken) return {};
        SpeakerSkinGroupSelectionCommand command{
            requestID, member.receiverID,     *member.audioSessionToken, skin,
            count,     transitionMilliseconds};
        try {
            command.validate();
        } catch (const SpeakerSkinGroupMessageError&) {
            return {};
        }
        result.push_back(std::move(command));
    }
    return result;
}

// The order matters: a request naming another receiver is refused before its token is compared,
// and a stale binding gets fresh contexts even if the request is a repeat.
SelectionRequestDecision decide(const SpeakerSkinGroupSelectionRequest& request,
                                const DeviceID& sender,
                                const std::optional<Bytes>& senderAudioSessionToken,
                                bool senderIsMember,
                                const std::optional<Uuid>& mostRecentRequestID) {
    using Kind = SelectionRequestDecision::Kind;
    try {
        request.validate();
    } catch (const SpeakerSkinGroupMessageError&) {
        return {Kind::cleanUpSender, invalidRequestReason};
    }
    if (request.receiverID != sender) return {Kind::cleanUpSender, foreignReceiverReason};
    // A sender without a recorded token can never match, so it gets its context again rather than
    // a cleanup.
    if (!senderAudioSessionToken || *senderAudioSessionToken != request.audioSessionToken) {
        return {Kind::resendContext, {}};
    }
    if (!senderIsMember) return {Kind::resendContext, {}};
    // With no earlier request the optional is empty and compares unequal, so a first request is
    // applied.
    if (mostRecentRequestID == request.requestID) return {Kind::ignore, {}};
    return {Kind::apply, {}};
}

}  // namespace ProgramAudioSkinGroupPolicy

}  // namespace quorvel
