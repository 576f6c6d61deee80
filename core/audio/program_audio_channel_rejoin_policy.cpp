/*
 * Supplies the values for taking a channel out of a playing group and bringing it back: its stream
 * id, video delay, configurations and Korean status lines. The id from streamID and the delay from
 * videoPresentationDelayMilliseconds fit the parameters of rejoinConfiguration, which builds on
 * reboundConfiguration. The status functions share the two label functions and joined. No state is
 * kept between calls.
 */
#include "core/audio/program_audio_channel_rejoin_policy.hpp"

#include <cmath>
#include <limits>

#include "core/video/stream_identifier.hpp"

namespace quorvel {

namespace ProgramAudioChannelRejoinPolicy {

// The length is checked before the id is made, so an empty or 15-byte token gives no id.
std::optional<std::uint16_t> streamID(const Bytes& audioSessionToken) {
    if (audioSessionToken.size() != 16) return std::nullopt;
    return StreamIdentifier::make(audioSessionToken);
}

std::uint16_t videoPresentationDelayMilliseconds(
    const std::optional<SurroundPlaybackTimingPlan>& plan, const DeviceID& receiver,
    bool showsDisplay) {
    if (!showsDisplay || !plan) return 0;
    const auto adjustment = plan->adjustment(receiver);
    // The sum is rounded once, not each part: 120.2 plus 30.3 gives 151, where separate rounding
    // would give 152. A receiver without an adjustment adds 0.
    const double delay =
        std::ceil(plan->basePresentationLeadMilliseconds +
                  (adjustment ? adjustment->additionalPresentationDelayMilliseconds : 0));
    constexpr double largest = std::numeric_limits<std::uint16_t>::max();
    // The negated comparison also catches NaN, which compares false with everything and so reads
    // as 65535. Converting NaN or a larger value to 16 bits would be undefined.
    if (!(delay <= largest)) return std::numeric_limits<std::uint16_t>::max();
    if (delay <= 0) return 0;
    return static_cast<std::uint16_t>(delay);
}

ProgramAudioConfiguration reboundConfiguration(const ProgramAudioConfiguration& stored,
                                               const Uuid& sessionID,
                                               const Bytes& audioSessionToken,
                                               std::uint16_t streamID, double volume) {
    // Starting from a copy keeps every field not set below as stored, the video delay among them.
    ProgramAudioConfiguration configuration = stored;
    configuration.sessionID = sessionID;
    configuration.audioSessionToken = audioSessionToken;
    configuration.streamID = streamID;
    configuration.volume = volume;
    return configuration;
}

ProgramAudioConfiguration rejoinConfiguration(const ProgramAudioConfiguration& stored,
                                              const Uuid& sessionID, const Bytes& audioSessionToken,
                                              std::uint16_t streamID,
                                              std::uint16_t videoPresentationDelayMilliseconds) {
    ProgramAudioConfiguration configuration =
        reboundConfiguration(stored, sessionID, audioSessionToken, streamID, 0);
    // This is the one field a rejoin replaces beyond the rebound ones.
    configuration.videoPresentationDelayMilliseconds = videoPresentationDelayMilliseconds;
    return configuration;
}

std::string_view channelRoleLabel(std::optional<SurroundChannelRole> role) {
    if (!role) return "Stereo";
    // The switch has no default, so a compiler can warn when a new role lacks a label; the return
    // after it covers values outside the listed ones.
    switch (*role) {
        case SurroundChannelRole::frontLeft:
            return "Front Left";
        case SurroundChannelRole::center:
            return "Center";
        case SurroundChannelRole::frontRight:
            return "Front Right";
        case SurroundChannelRole::surroundLeft:
            return "Surround Left";
        case SurroundChannelRole::surroundRight:
            return "Surround Right";
    }
    return "Stereo";
}

std::string_view qualityIssueLabel(ProgramAudioQualityIssue issue) {
    switch (issue) {
        case ProgramAudioQualityIssue::bufferUnderrun:
            return "재생 버퍼 고갈";
        case ProgramAudioQualityIssue::bufferOverflow:
            return "버퍼 지연 누적";
        case ProgramAudioQualityIssue::deadlineInstability:
            return "공통 재생 시각 불안정";
        case ProgramAudioQualityIssue::packetLossBurst:
            return "오디오 패킷 손실 급증";
        case ProgramAudioQualityIssue::outputLatencyJump:
            return "기기 출력 지연 급변";
        case ProgramAudioQualityIssue::playbackEngineFailure:
            return "오디오 엔진 오류";
        case ProgramAudioQualityIssue::audioInterruption:
            return "오디오 세션 중단";
        case ProgramAudioQualityIssue::thermalPressure:
            return "기기 발열 상승";
    }
    // An issue without a case gives an empty label, which leaves a gap between the separators of
    // the status texts.
    return {};
}

namespace {

// The parts are copied into the result, so the views need to stay valid only until the call
// returns.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
}

}  // namespace

// A channel without a role is labelled "Stereo", so the sentence stays complete.
std::string excludedStatus(std::string_view name, std::optional<SurroundChannelRole> role,
                           std::size_t remainingChannelCount) {
    const std::string count = std::to_string(remainingChannelCount);
    return joined({"서라운드 성능 저하 · ", name, " ", channelRoleLabel(role),
                   " 채널 제외 · 나머지 ", count, "대 재생 유지"});
}

std::string silentRecoveryStatus(std::string_view name, std::optional<SurroundChannelRole> role) {
    return joined({name, " ", channelRoleLabel(role), " 채널 자동 복구 준비 · 잠시 무음"});
}

std::string resynchronizingStatus(std::string_view name, ProgramAudioQualityIssue issue,
                                  int attempt) {
    const std::string number = std::to_string(attempt);
    // The total after the slash is fixed text: attempt 1 ends in "1/2". A change to the number of
    // attempts has to be made here as well.
    return joined(
        {name, " 음질 자동 진단 · ", qualityIssueLabel(issue), " · 재동기화 ", number, "/", "2"});
}

// The text says that the other channels play on, so it suits only a group that still has some;
// qualityStopReason is the wording for a stop.
std::string isolatedStatus(std::string_view name, ProgramAudioQualityIssue issue) {
    return joined({name, " 자동 복구 일시 중지 · ", qualityIssueLabel(issue),
                   " 반복 · 나머지 채널은 계속 재생합니다."});
}

std::string rejoiningStatus(std::string_view name) {
    return joined({name, " 채널 재합류 · 공통 시계 재측정 중"});
}

std::string rejoinFailedStatus(std::string_view name) {
    return joined({name, " 채널 재합류 준비 실패 · 나머지 채널은 계속 재생합니다."});
}

std::string noResynchronizationStatus(std::string_view name) {
    return joined({name, " 재동기화 응답 없음 · 자동 재시도 중"});
}

// The flag selects the wording only; the fade-in itself is not started here.
std::string rejoinedStatus(std::string_view name, std::optional<SurroundChannelRole> role,
                           bool afterAutomaticRecovery) {
    return joined({name, " ", channelRoleLabel(role),
                   afterAutomaticRecovery ? " 채널 음질 자동 복구 완료 · 페이드인"
                                          : " 채널 동기화 재합류 완료"});
}

}  // namespace ProgramAudioChannelRejoinPolicy

}  // namespace quorvel
