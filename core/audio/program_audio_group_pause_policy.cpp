/*
 * Decides from plain values whether the group may pause or resume, how a failed resume ends and
 * what a receiver's remote command leads to, and builds the status texts. The caller gathers the
 * current state, carries out the decision and keeps the request identifier when the decision says
 * so. A remote pause is not compared with the current flag here; changesPause makes that
 * comparison.
 */
#include "core/audio/program_audio_group_pause_policy.hpp"

#include <algorithm>

namespace quorvel {

namespace ProgramAudioGroupPausePolicy {

bool changesPause(bool programAudioEnabled, bool hasSession, bool currentlyPaused,
                  bool wantsPaused) {
    return programAudioEnabled && hasSession && currentlyPaused != wantsPaused;
}

namespace {

std::string fromRequester(std::optional<std::string_view> requesterName, std::string_view text) {
    // Only an absent name selects the fallback; an empty one is used as it is.
    std::string status(requesterName ? *requesterName : std::string_view("컴퓨터 중앙 제어"));
    status.append(text);
    return status;
}

}  // namespace

std::string pausedStatus(std::optional<std::string_view> requesterName) {
    return fromRequester(requesterName, "에서 전체 그룹을 일시 정지했습니다.");
}

std::string resumeRequestedStatus(std::optional<std::string_view> requesterName) {
    return fromRequester(requesterName, "에서 전체 그룹 재생을 요청했습니다.");
}

std::string resumedStatus(std::size_t receiverCount) {
    return "전체 그룹 재생 재개 · 수신기 " + std::to_string(receiverCount) + "대 · 시각 동기화";
}

bool isReadyToResume(const ResumeReadiness& readiness, const Uuid& sessionID) {
    if (readiness.captureStarted || !readiness.programAudioEnabled || readiness.paused)
        return false;
    // The empty set needs its own test because all_of over no receivers is true.
    if (readiness.sessionID != sessionID || readiness.activeReceiverIDs.empty()) return false;
    return std::all_of(readiness.activeReceiverIDs.begin(), readiness.activeReceiverIDs.end(),
                       [&](const DeviceID& receiver) {
                           // With A and B active, both latencies reported but only A synchronized,
                           // the group waits. Entries for inactive receivers have no effect.
                           return readiness.reportedLatencyReceiverIDs.contains(receiver) &&
                                  readiness.synchronizedReceiverIDs.contains(receiver);
                       });
}

ResumeFailureOutcome resumeFailure(CaptureFailureKind kind, std::string_view description,
                                   bool cancelled, bool paused, bool sessionIsCurrent) {
    // Tested before the kind, so a late failure from a cancelled task or an old session cannot
    // stop the group. The default outcome is ignore.
    if (cancelled || paused || !sessionIsCurrent) return {};
    ResumeFailureOutcome outcome{ResumeFailureOutcome::Kind::stop, {}, false};
    if (kind == CaptureFailureKind::other) {
        outcome.reason = "전체 그룹 재생 재개 실패: ";
    } else {
        outcome.reason = "컴퓨터 원본 스피커를 안전하게 격리하지 못해 그룹을 재개하지 않았습니다. ";
        // A local playback failure shares the text above but does not open the settings.
        outcome.opensAudioCapturePrivacySettings = kind == CaptureFailureKind::outputIsolation;
    }
    outcome.reason.append(description);
    return outcome;
}

}  // namespace ProgramAudioGroupPausePolicy

namespace ProgramAudioRemoteCommandPolicy {

ProgramAudioRemoteCommandDecision decide(const ProgramAudioRemoteCommand& command,
                                         const DeviceID& sender,
                                         const ProgramAudioRemoteCommandContext& context) {
    using Decision = ProgramAudioRemoteCommandDecision;
    // The decision keeps only a view of the reason, so pass text that outlives it, such as the
    // policy's constants, never a temporary string.
    auto cleanUp = [](std::string_view reason) {
        return Decision{Decision::Kind::cleanUpSender, reason, Decision::Ignored::none, 0, false};
    };
    auto ignore = [](Decision::Ignored why) {
        return Decision{Decision::Kind::ignore, {}, why, 0, false};
    };

    try {
        command.validate();
    } catch (const ProgramAudioError&) {
        return cleanUp(invalidCommandReason);
    }
    // Precedes the state checks, so a command naming another receiver ends the sender's session
    // even while program audio is off.
    if (command.receiverID != sender) return cleanUp(foreignReceiverReason);
    if (!context.programAudioEnabled) return ignore(Decision::Ignored::programAudioOff);
    if (context.sessionID != command.sessionID) return ignore(Decision::Ignored::otherSession);
    if (!context.senderIsActive) return ignore(Decision::Ignored::inactiveSender);
    // A missing token counts as a mismatch. Session and membership come first, so a late command
    // from an earlier session is merely ignored instead of ending the sender's session.
    if (!context.senderAudioSessionToken ||
        *context.senderAudioSessionToken != command.audioSessionToken) {
        return cleanUp(mismatchedTokenReason);
    }
    // Finds a repeat only if the caller stored the identifier after a decision whose
    // recordsRequest() was true.
    if (context.mostRecentRequestID == command.requestID) {
        return ignore(Decision::Ignored::repeatedRequest);
    }
    // A volume takes precedence; without one the command is read as pause or resume, where any
    // state but paused means resume.
    if (command.requestedGroupVolume) {
        return {Decision::Kind::setGroupVolume,
                {},
                Decision::Ignored::none,
                *command.requestedGroupVolume,
                false};
    }
    return {Decision::Kind::setGroupPaused,
            {},
            Decision::Ignored::none,
            0,
            command.requestedState == ProgramAudioPlaybackState::paused};
}

}  // namespace ProgramAudioRemoteCommandPolicy

}  // namespace quorvel
