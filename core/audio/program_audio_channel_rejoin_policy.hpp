#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio/program_audio_configuration.hpp"
#include "core/audio/program_audio_quality_recovery.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "core/surround/surround_playback_timing_planner.hpp"

namespace quorvel {

// How a channel that left the playing group is taken out and brought back:
// the configurations of a rejoin, the fade-in, the waits and the status
// texts. The controller holds the tasks; everything here is a value.
namespace ProgramAudioChannelRejoinPolicy {

// A resynchronization waits this long before the rejoin; an interrupted audio
// session gets longer to settle.
inline constexpr std::uint64_t resynchronizationDelayNanoseconds = 300'000'000;
inline constexpr std::uint64_t interruptionResynchronizationDelayNanoseconds = 1'500'000'000;
// A rejoin the quality recovery started must be confirmed within this time.
inline constexpr std::uint64_t rejoinTimeoutNanoseconds = 5'000'000'000;
inline constexpr int rejoinProbesPerRound = 6;
inline constexpr std::uint64_t rejoinProbeIntervalNanoseconds = 40'000'000;
inline constexpr std::uint64_t rejoinRoundPauseNanoseconds = 2'000'000'000;
inline constexpr int fadeInStepCount = 4;
inline constexpr std::uint64_t fadeInStepIntervalNanoseconds = 50'000'000;

inline std::uint64_t resynchronizationDelay(ProgramAudioQualityIssue issue) {
    return issue == ProgramAudioQualityIssue::audioInterruption
               ? interruptionResynchronizationDelayNanoseconds
               : resynchronizationDelayNanoseconds;
}

// The volume of fade-in step 1...4: a quarter of the channel's effective
// volume per step, computed when the step is sent so a mixer change during
// the ramp is followed.
inline double fadeInVolume(double effectiveVolume, int step) {
    return effectiveVolume * (static_cast<double>(step) * 0.25);
}

// The packet stream id of a token; none unless the token is 16 bytes.
std::optional<std::uint16_t> streamID(const Bytes& audioSessionToken);

// The video delay a receiver that also shows a display needs to stay in step
// with its sound: the plan's base lead plus the receiver's own additional
// delay, rounded up to whole milliseconds; 0 without the display role or a
// plan. A value beyond 16 bits reads as the largest one, which the
// configuration check refuses.
std::uint16_t videoPresentationDelayMilliseconds(
    const std::optional<SurroundPlaybackTimingPlan>& plan, const DeviceID& receiver,
    bool showsDisplay);

// The stored configuration rebound to the running session and the
// receiver's current token, restarting silent. Not validated here.
ProgramAudioConfiguration rejoinConfiguration(const ProgramAudioConfiguration& stored,
                                              const Uuid& sessionID, const Bytes& audioSessionToken,
                                              std::uint16_t streamID,
                                              std::uint16_t videoPresentationDelayMilliseconds);
// The stored configuration rebound to the session, the receiver's current
// token and stream, at the given volume, everything else as stored: what a
// channel plays once its rejoin completed, and the base of a running group's
// patch while it recovers.
ProgramAudioConfiguration reboundConfiguration(const ProgramAudioConfiguration& stored,
                                               const Uuid& sessionID,
                                               const Bytes& audioSessionToken,
                                               std::uint16_t streamID, double volume);

// "Front Left" ... "Surround Right", "Stereo" without a role.
std::string_view channelRoleLabel(std::optional<SurroundChannelRole> role);
std::string_view qualityIssueLabel(ProgramAudioQualityIssue issue);

// Texts of a channel's loss (`remainingChannelCount` plays on) and of its
// return.
std::string excludedStatus(std::string_view name, std::optional<SurroundChannelRole> role,
                           std::size_t remainingChannelCount);
std::string silentRecoveryStatus(std::string_view name, std::optional<SurroundChannelRole> role);
std::string resynchronizingStatus(std::string_view name, ProgramAudioQualityIssue issue,
                                  int attempt);
std::string isolatedStatus(std::string_view name, ProgramAudioQualityIssue issue);
std::string rejoiningStatus(std::string_view name);
std::string rejoinFailedStatus(std::string_view name);
std::string noResynchronizationStatus(std::string_view name);
// After an automatic recovery (attempts counted) the fade-in is named.
std::string rejoinedStatus(std::string_view name, std::optional<SurroundChannelRole> role,
                           bool afterAutomaticRecovery);

inline constexpr std::string_view qualityStopReason =
    "음질 오류가 반복되어 컴퓨터 소리 전송을 안전하게 중지했습니다.";
inline constexpr std::string_view lastChannelLostReason =
    "마지막 오디오 기기 연결이 끊겨 컴퓨터 소리를 안전하게 중지했습니다.";
inline constexpr std::string_view recoveryStateFailedReason =
    "서라운드 복구 상태를 안전하게 갱신하지 못해 컴퓨터 소리를 중지했습니다.";

}  // namespace ProgramAudioChannelRejoinPolicy

}  // namespace quorvel
