#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/program_audio_channel_control.hpp"
#include "core/audio/program_audio_configuration.hpp"
#include "core/audio/program_audio_playback_health.hpp"
#include "core/audio/program_audio_source_format_telemetry.hpp"
#include "core/support/device_id.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "core/surround/surround_group_recovery_coordinator.hpp"
#include "core/surround/surround_output_device_kind.hpp"
#include "core/surround/surround_playback_timing_planner.hpp"

namespace quorvel {

// The texts and rows of the audio page's speaker group: the layout card, the
// help line under the computer-sound switch and one row per output. Pure functions
// over the program-audio state they are given; any thread.

// What the layout card is written from.
struct ProgramAudioLayoutInput {
    bool includesMacLocalSpeaker = false;
    int channelCount = 0;
    bool isSpeakerLeftRightConfirmed = false;
    // The running capture's format; absent before capture has reported one.
    std::optional<ProgramAudioSourceFormatTelemetry> sourceFormat;
};

std::string programAudioLayoutTitle(const ProgramAudioLayoutInput& input);
std::string programAudioOutputDetailText(const ProgramAudioLayoutInput& input);

// The refusal while computer sound cannot start, else what the switch does.
std::string programAudioToggleHelpText(std::optional<std::string_view> unavailableReason,
                                       bool programAudioEnabled);

// One output as the program-audio state knows it.
struct ProgramAudioSpeakerOutput {
    DeviceID id;
    std::string displayName;
    SurroundOutputDeviceKind outputKind = SurroundOutputDeviceKind::iPadRemote;
    double delayTrimMilliseconds = 0;
    std::optional<double> distanceFromListenerMeters;
    ProgramAudioChannelControl control;
    std::optional<ProgramAudioPlaybackHealth> playbackHealth;
};

// The state of the group every row reads.
struct ProgramAudioSpeakerRowContext {
    DeviceID hostID;
    std::optional<SurroundPlaybackTimingPlan> timingPlan;
    std::optional<SurroundGroupRecoveryCoordinator> recoveryCoordinator;
};

struct ProgramAudioSpeakerRow {
    DeviceID id;
    std::string deviceName;
    SurroundOutputDeviceKind outputKind = SurroundOutputDeviceKind::iPadRemote;
    std::optional<SurroundChannelRole> channelRole;
    double delayTrimMilliseconds = 0;
    std::optional<double> distanceFromListenerMeters;
    double presentationDelayMilliseconds = 0;
    double outputLatencyCompensationMilliseconds = 0;
    SurroundSpeakerRecoveryPhase recoveryPhase = SurroundSpeakerRecoveryPhase::active;
    std::optional<ProgramAudioPlaybackHealth> playbackHealth;
    double channelGain = 1;
    bool isGroupMuted = false;
    bool isSoloed = false;

    bool operator==(const ProgramAudioSpeakerRow&) const = default;
};

// The row of a configured remote channel of the running group: its role as
// configured, its phase in the group's recovery.
ProgramAudioSpeakerRow programAudioSpeakerRow(const ProgramAudioSpeakerOutput& output,
                                              const ProgramAudioConfiguration& configuration,
                                              const ProgramAudioSpeakerRowContext& context);
// The row of an output outside a session's configurations: its role from the
// table when one is given, always active; the host is "이 컴퓨터".
ProgramAudioSpeakerRow programAudioSpeakerRow(
    const ProgramAudioSpeakerOutput& output,
    const std::optional<std::map<DeviceID, SurroundChannelRole>>& roles,
    const ProgramAudioSpeakerRowContext& context);

// The row's timing line: its phase in the group, the delay trim, the
// listener's distance, the output-latency compensation and the extra
// presentation delay, as "연결 · 미세 보정 +0 ms · 거리 미입력 · 출력 보정 +0.0 ms ·
// 예약 +0.0 ms".
std::string programAudioSpeakerTimingDetail(const ProgramAudioSpeakerRow& row);
// The row's playback line from the receiver's last report ("버퍼 100.0 ms ·
// 출력 …", with the thermal and low-power state when the report has them);
// none without a report.
std::optional<std::string> programAudioSpeakerPlaybackHealthDetail(
    const ProgramAudioSpeakerRow& row);

// The rows in the order of the layout's roles for `channelCount` outputs,
// rows without a role after them, names ordered as a file browser does.
void sortProgramAudioSpeakerRows(std::vector<ProgramAudioSpeakerRow>& rows, int channelCount);

}  // namespace quorvel
