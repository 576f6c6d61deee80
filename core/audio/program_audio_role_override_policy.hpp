#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/audio/program_audio_configuration.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "core/surround/surround_group_recovery_coordinator.hpp"
#include "core/surround/surround_playback_timing_planner.hpp"

namespace quorvel {

using ProgramAudioRoleAssignment = std::map<DeviceID, SurroundChannelRole>;

// What the patch of a running group's configurations needs of one receiver's
// record; absent in the table when the receiver has no record.
struct ProgramAudioTimingChangeReceiver {
    std::optional<Bytes> audioSessionToken;
    bool audioTransportReady = false;
    bool showsDisplay = false;
    // Its effective volume among the group's active channels (the computer's own
    // included while it plays).
    double effectiveVolume = 0;
};

// Moving a channel role between the outputs of the group, and how a running
// group takes a role or trim change without restarting its capture.
namespace ProgramAudioRoleOverridePolicy {

inline constexpr std::string_view layoutChangedReason =
    "화면 또는 스피커 배치가 바뀌어 컴퓨터 소리를 중지했습니다.";
inline constexpr std::string_view timingFailedReason =
    "지연·거리 보정값을 안전하게 적용하지 못해 컴퓨터 소리를 중지했습니다.";

// The complete assignment after giving `device` the `role`: the device that
// held the role takes the device's previous one. None when the request does
// not fit the layout (device not an output, role outside the layout of this
// many outputs, no assignment, nobody holding the role, the same role).
std::optional<ProgramAudioRoleAssignment> swapped(
    std::span<const DeviceID> outputs, const std::optional<ProgramAudioRoleAssignment>& assignment,
    const DeviceID& device, SurroundChannelRole role);

// Whether the overrides cover exactly these outputs with exactly the roles of
// their layout, so that the assignment may use them.
bool matchesOutputs(const ProgramAudioRoleAssignment& overrides, std::span<const DeviceID> outputs);

// While a channel is missing or rejoining, a change patches the running
// configurations instead of rebuilding them, so assignments hold still.
bool isRecovering(const std::optional<SurroundGroupRecoveryCoordinator>& coordinator);

// The running configurations rebound to the session, each receiver's current
// token and stream, its effective volume and its video delay; every other
// field kept. None when a receiver of the active set has no configuration, no
// record, no token or no ready transport, or a patched configuration fails
// its check.
std::optional<std::map<DeviceID, ProgramAudioConfiguration>> patchedConfigurations(
    const Uuid& sessionID, const std::set<DeviceID>& activeReceiverIDs,
    const std::map<DeviceID, ProgramAudioConfiguration>& configurations,
    const SurroundPlaybackTimingPlan& plan,
    const std::map<DeviceID, ProgramAudioTimingChangeReceiver>& receivers);

// The status once the change is applied: mode and group volume in percent.
std::string appliedStatus(double groupVolume, bool paused);

// Whether the computer's own channel must restart to play what a change gave it.
bool changesLocalChannel(std::optional<SurroundChannelRole> previousRole,
                         const DistributedSpeakerChannelMix& previousMix,
                         std::optional<SurroundChannelRole> role,
                         const DistributedSpeakerChannelMix& mix);

}  // namespace ProgramAudioRoleOverridePolicy

}  // namespace quorvel
