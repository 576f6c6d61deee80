#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/audio/program_audio_channel_control.hpp"
#include "core/audio/program_audio_configuration.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The settings families that remember each channel's gain, delay trim and
// listener distance across launches: the prefix followed by the channel's
// identifier as 36 lower-case characters (the computer's own channel under the
// host's identifier).
namespace ProgramAudioChannelSettingsKeys {

inline constexpr std::string_view gainPrefix = "Quorvel.Host.ProgramAudioChannelGain.";
inline constexpr std::string_view delayTrimPrefix = "Quorvel.Host.ProgramAudioDelayTrim.";
inline constexpr std::string_view distancePrefix = "Quorvel.Host.ProgramAudioDistance.";

std::string channelGain(const DeviceID& channel);
std::string delayTrim(const DeviceID& channel);
std::string distance(const DeviceID& channel);

}  // namespace ProgramAudioChannelSettingsKeys

// The arithmetic of the mixer strip (gain, group mute, solo) and of the two
// timing trims of each channel. Values in, values out; the controller keeps
// the tables, writes the settings and decides whether a change is broadcast
// or stops computer sound. Out-of-range input is clamped, never refused.
namespace ProgramAudioMixerPolicy {

inline constexpr double gainChangeThreshold = 0.0005;
inline constexpr double maximumDelayTrimMilliseconds = 100;
inline constexpr double maximumDistanceMeters = 100;
// Where the first distance step of a channel without a distance starts.
inline constexpr double initialDistanceMeters = 1.0;

// The channels a mixer strip exists for: the group's outputs, every receiver
// with a configuration of the running group, and the computer's own channel while
// it has one. Mixer calls for any other device are ignored.
std::set<DeviceID> channels(std::span<const DeviceID> outputDeviceIDs,
                            const std::map<DeviceID, ProgramAudioConfiguration>& configurations,
                            const DeviceID& hostID, bool hasMacLocalConfiguration);

// A stored setting read back; a value that is out of range or not finite
// reads as the default, as does an absent one.
double storedGain(std::optional<double> stored);                           // default 1
double storedDelayTrimMilliseconds(std::optional<double> stored);          // default 0
std::optional<double> storedDistanceMeters(std::optional<double> stored);  // default none

// The control a channel plays with: its entry of this run, or the stored
// gain, unmuted and unsoloed.
ProgramAudioChannelControl channelControl(const std::optional<ProgramAudioChannelControl>& entry,
                                          std::optional<double> storedGain);

// The new control, or none when the change is too small to matter (within
// 0.0005 of the current gain). A gain that is not finite becomes 0.
std::optional<ProgramAudioChannelControl> gainChange(const ProgramAudioChannelControl& current,
                                                     double requestedGain);
// None when the flag is already as asked.
std::optional<ProgramAudioChannelControl> muteChange(const ProgramAudioChannelControl& current,
                                                     bool muted);
std::optional<ProgramAudioChannelControl> soloChange(const ProgramAudioChannelControl& current,
                                                     bool soloed);

// Unsolos every entry; true when one changed.
bool clearSolo(std::map<DeviceID, ProgramAudioChannelControl>& controls);
// Keeps every gain, drops mute and solo: what remains after computer sound stops.
void clearMuteAndSolo(std::map<DeviceID, ProgramAudioChannelControl>& controls);

// The trim after one step, clamped; none for a step that is not finite.
std::optional<double> steppedDelayTrimMilliseconds(double current, double step);
std::optional<double> steppedDistanceMeters(std::optional<double> current, double step);

// "이 컴퓨터" for the host's own channel, else the display name.
std::string channelName(const DeviceID& channel, const DeviceID& hostID,
                        std::string_view displayName);
std::string muteStatus(std::string_view channelName, bool muted);
std::string soloStatus(std::string_view channelName, bool soloed);

inline constexpr std::string_view clearedSoloStatus = "모든 채널의 단독 청취를 해제했습니다.";
inline constexpr std::string_view resetStatus =
    "채널별 gain·그룹 음소거·solo를 기본값으로 복원했습니다.";

// Why computer sound stops after a trim change: the common start time must be
// planned anew.
inline constexpr std::string_view delayTrimSavedReason =
    "지연 미세 보정값을 저장했습니다. 새 공통 시작 시각으로 다시 켜 주세요.";
inline constexpr std::string_view delayTrimResetReason =
    "지연 미세 보정을 초기화했습니다. 새 공통 시작 시각으로 다시 켜 주세요.";
inline constexpr std::string_view distanceSavedReason =
    "청취 거리를 저장했습니다. 새 공통 시작 시각으로 다시 켜 주세요.";
inline constexpr std::string_view distanceClearedReason =
    "거리 보정을 해제했습니다. 새 공통 시작 시각으로 다시 켜 주세요.";

}  // namespace ProgramAudioMixerPolicy

}  // namespace quorvel
