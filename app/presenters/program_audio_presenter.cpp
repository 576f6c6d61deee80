/*
 * Writes the texts and rows of the audio page's speaker group. The layout title and the capture
 * detail both ask sharesOneStereoSignal first, so the two lines of the card agree about
 * unconfirmed speakers. Rows start in baseRow, which copies what both row builders share; each
 * builder then adds the role, and the one for configured channels also adds the recovery phase.
 * The finished rows feed the timing and playback lines and the sort.
 */
#include "app/presenters/program_audio_presenter.hpp"

#include <cmath>
#include <cstdio>

#include "app/model/summaries/speaker_row_order.hpp"
#include "core/surround/surround_layout_recommendations.hpp"

namespace quorvel {

namespace {

// True for two or more outputs without the computer's own speaker whose left and right are not yet
// confirmed. A single output, or a group that includes the computer, is described by its layout
// instead.
bool sharesOneStereoSignal(const ProgramAudioLayoutInput& input) {
    return !input.includesMacLocalSpeaker && input.channelCount >= 2 &&
           !input.isSpeakerLeftRightConfirmed;
}

// `channelCount` is the number of outputs, not the channels in the capture. It matters only for
// stereoUpmix, where a single output plays left and right itself and nothing is spread over
// several devices.
std::string_view sourceModeSuffix(SurroundSourceMode mode, int channelCount) {
    switch (mode) {
        case SurroundSourceMode::nativeMultichannel:
            return " · Native Multichannel 레이아웃 확인";
        case SurroundSourceMode::stereoUpmix:
            return channelCount < 2 ? " · 기기 자체 Left + Right"
                                    : " · 스테레오 확장(보수적) · Dolby/원본 5.1 아님";
        case SurroundSourceMode::monoFallback:
            return " · Mono Fallback";
    }
    return {};
}

}  // namespace

std::string programAudioLayoutTitle(const ProgramAudioLayoutInput& input) {
    if (sharesOneStereoSignal(input)) return "좌·우 확인 전 동일 스테레오";
    std::string title;
    switch (input.channelCount) {
        // One output returns at once, as does a count outside 1 to 5, so neither gets the computer
        // suffix. Three outputs with the computer give "3.0 스테레오 확장 · Beta · 컴퓨터 포함".
        case 1:
            return "단일 기기 스테레오";
        case 2:
            title = "2.0 스테레오";
            break;
        case 3:
            title = "3.0 스테레오 확장 · Beta";
            break;
        case 4:
            title = "4.0 스테레오 확장 · Beta";
            break;
        case 5:
            title = "5.0 스테레오 확장 · 실험";
            break;
        default:
            return "오디오 기기 대기";
    }
    if (input.includesMacLocalSpeaker) title.append(" · 컴퓨터 포함");
    return title;
}

std::string programAudioOutputDetailText(const ProgramAudioLayoutInput& input) {
    if (sharesOneStereoSignal(input)) {
        return "각 기기에 같은 스테레오를 재생 중 · 좌·우 확인 후 독립 채널로 전환";
    }
    // Before capture reports a format there are no numbers to show, so the text only says that
    // they follow once playback starts.
    if (!input.sourceFormat) {
        return input.channelCount < 2
                   ? "실제 캡처 포맷은 재생 시작 후 확인 · 기기 자체 Left + Right"
                   : "실제 캡처 포맷은 재생 시작 후 확인 · Native 미확인";
    }
    const auto& format = *input.sourceFormat;
    // A rate no capture reports is shown as 0 rather than overflowing the text.
    const double rate = std::fabs(format.sampleRate) < 1e12 ? std::round(format.sampleRate) : 0;
    std::string text = "실제 캡처 ";
    text.append(std::to_string(static_cast<long long>(rate)));
    text.append(" Hz · ");
    text.append(std::to_string(format.channelCount));
    text.append("ch");
    // The channel number above is the capture's, while this one counts outputs: 48000 Hz stereo
    // upmixed for one output reads "실제 캡처 48000 Hz · 2ch · 기기 자체 Left + Right".
    text.append(sourceModeSuffix(format.sourceMode, input.channelCount));
    return text;
}

std::string programAudioToggleHelpText(std::optional<std::string_view> unavailableReason,
                                       bool programAudioEnabled) {
    // A reason takes precedence whether the switch is on or off.
    if (unavailableReason) return std::string(*unavailableReason);
    return programAudioEnabled ? "암호화된 별도 통로로 컴퓨터 음악·영상 소리를 전송합니다."
                               : "사용자가 켰 때만 컴퓨터 시스템 소리를 전송합니다.";
}

namespace {

// Fills what does not depend on how the output was configured. The role stays absent and the
// recovery phase active until a caller sets them.
ProgramAudioSpeakerRow baseRow(const ProgramAudioSpeakerOutput& output,
                               const ProgramAudioSpeakerRowContext& context) {
    ProgramAudioSpeakerRow row;
    row.id = output.id;
    row.deviceName = output.displayName;
    row.outputKind = output.outputKind;
    row.delayTrimMilliseconds = output.delayTrimMilliseconds;
    row.distanceFromListenerMeters = output.distanceFromListenerMeters;
    // Without a plan, or without an adjustment for this output, both delays keep their default of
    // 0.
    if (context.timingPlan) {
        if (auto adjustment = context.timingPlan->adjustment(output.id)) {
            row.presentationDelayMilliseconds = adjustment->additionalPresentationDelayMilliseconds;
            row.outputLatencyCompensationMilliseconds =
                adjustment->outputLatencyCompensationMilliseconds;
        }
    }
    row.playbackHealth = output.playbackHealth;
    row.channelGain = output.control.gain;
    row.isGroupMuted = output.control.isGroupMuted;
    row.isSoloed = output.control.isSoloed;
    return row;
}

}  // namespace

ProgramAudioSpeakerRow programAudioSpeakerRow(const ProgramAudioSpeakerOutput& output,
                                              const ProgramAudioConfiguration& configuration,
                                              const ProgramAudioSpeakerRowContext& context) {
    ProgramAudioSpeakerRow row = baseRow(output, context);
    // The role is taken without comparing IDs, so the caller must pass the configuration that
    // belongs to this output.
    row.channelRole = configuration.channelRole;
    if (context.recoveryCoordinator) {
        const auto& speakers = context.recoveryCoordinator->speakers();
        // An output the coordinator does not list keeps the active phase from baseRow.
        if (auto found = speakers.find(output.id); found != speakers.end()) {
            row.recoveryPhase = found->second.phase;
        }
    }
    return row;
}

ProgramAudioSpeakerRow programAudioSpeakerRow(
    const ProgramAudioSpeakerOutput& output,
    const std::optional<std::map<DeviceID, SurroundChannelRole>>& roles,
    const ProgramAudioSpeakerRowContext& context) {
    ProgramAudioSpeakerRow row = baseRow(output, context);
    // Must follow baseRow, which has already put the output's own name in the row.
    if (output.id == context.hostID) row.deviceName = "이 컴퓨터";
    // Without a table, or when the table lacks this output, the row has no role and sorts after
    // those that have one.
    if (roles) {
        if (auto found = roles->find(output.id); found != roles->end())
            row.channelRole = found->second;
    }
    return row;
}

std::string programAudioSpeakerTimingDetail(const ProgramAudioSpeakerRow& row) {
    std::string text;
    switch (row.recoveryPhase) {
        case SurroundSpeakerRecoveryPhase::active:
            text = "연결";
            break;
        case SurroundSpeakerRecoveryPhase::missing:
            text = "연결 끊김";
            break;
        case SurroundSpeakerRecoveryPhase::rejoining:
            text = "동기화 재합류 중";
            break;
    }
    char part[96];
    // The plus flag prints a sign for positive trims and zero as well: 12.4 becomes "+12 ms" and 0
    // becomes "+0 ms".
    std::snprintf(part, sizeof part, "%+.0f ms", row.delayTrimMilliseconds);
    text += std::string(" · 미세 보정 ") + part + " · ";
    // An absent distance gets its own words, so it cannot be mistaken for 0 m; 2.5 is shown as "거리
    // 2.50 m".
    if (row.distanceFromListenerMeters) {
        std::snprintf(part, sizeof part, "거리 %.2f m", *row.distanceFromListenerMeters);
        text += part;
    } else {
        text += "거리 미입력";
    }
    std::snprintf(part, sizeof part, "%.1f ms", row.outputLatencyCompensationMilliseconds);
    text += std::string(" · 출력 보정 +") + part;
    std::snprintf(part, sizeof part, "%.1f ms", row.presentationDelayMilliseconds);
    text += std::string(" · 예약 +") + part;
    return text;
}

std::optional<std::string> programAudioSpeakerPlaybackHealthDetail(
    const ProgramAudioSpeakerRow& row) {
    if (!row.playbackHealth) return std::nullopt;
    const ProgramAudioPlaybackHealth& health = *row.playbackHealth;
    std::string device;
    // The low-power state is shown only together with a thermal state, and counts as off when the
    // report leaves it out: thermal state 1 alone gives " · 열 1 · 저전력 끔".
    if (health.thermalStateRawValue) {
        device = " · 열 " + std::to_string(*health.thermalStateRawValue) + " · 저전력 " +
                 (health.isLowPowerModeEnabled.value_or(false) ? "켬" : "끔");
    }
    char text[256];
    // Frames become milliseconds at 48000 frames per second, so a depth of 4800 reads 100.0 ms.
    // The counters are cast because %llu requires exactly unsigned long long.
    std::snprintf(text, sizeof text,
                  "버퍼 %.1f ms · 출력 %.1f ms · 재정렬 %llu · 지연폐기 %llu · 보간 %llu · "
                  "underrun %llu",
                  static_cast<double>(health.scheduledFrameDepth) / 48000.0 * 1000.0,
                  health.outputLatencyMilliseconds,
                  static_cast<unsigned long long>(health.reorderedPackets),
                  static_cast<unsigned long long>(health.latePacketDrops),
                  static_cast<unsigned long long>(health.concealedPackets),
                  static_cast<unsigned long long>(health.underrunCount));
    return std::string(text) + device;
}

// Reorders the caller's rows in place. The role order follows `channelCount`, not the number of
// rows, so the two may differ.
void sortProgramAudioSpeakerRows(std::vector<ProgramAudioSpeakerRow>& rows, int channelCount) {
    sortSpeakerRows(rows, SurroundLayoutRecommendations::channelRoles(channelCount));
}

}  // namespace quorvel
