#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/mac_local_surround_playback.hpp"
#include "core/audio/program_audio_configuration.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_device_role_recommendations.hpp"
#include "core/surround/surround_output_device_kind.hpp"
#include "core/surround/surround_playback_timing_planner.hpp"

namespace quorvel {

class ProgramAudioMediaRoad;
class ProgramAudioMixer;
struct ProgramAudioContext;

// The group's layout: whether computer sound may start, which outputs play
// which role, what each receiver is told to play, the computer's own channel,
// and the timing plan built from the trims, the distances and each speaker's
// reported output latency. Owns the latencies kept across sessions for the
// room measurement; everything else it reads from the running group and the
// published state. Main actor only.
class ProgramAudioGroupLayout {
public:
    ProgramAudioGroupLayout(ProgramAudioContext& context, ProgramAudioMediaRoad& road,
                            const ProgramAudioMixer& mixer);
    ProgramAudioGroupLayout(const ProgramAudioGroupLayout&) = delete;
    ProgramAudioGroupLayout& operator=(const ProgramAudioGroupLayout&) = delete;

    // Availability.
    std::optional<std::string> programAudioUnavailableReason() const;
    // The help line under the computer-sound switch.
    std::string programAudioToggleHelpText() const;
    void setIncludesMacLocalSpeaker(bool included);

    // Outputs and roles.
    std::vector<DeviceID> programAudioOutputDeviceIDs() const;
    SurroundOutputDeviceKind surroundOutputDeviceKind(const DeviceID& device) const;
    bool isSpeakerLeftRightConfirmed() const;
    int programAudioChannelCount() const;
    std::optional<SurroundDeviceRoles> programAudioChannelAssignments(
        std::span<const DeviceID> receivers) const;

    // Configurations and timing.
    std::optional<std::map<DeviceID, ProgramAudioConfiguration>> buildProgramAudioConfigurations(
        const Uuid& sessionID) const;
    std::optional<MacLocalSurroundPlaybackConfiguration> makeMacLocalProgramAudioConfiguration(
        const Uuid& sessionID) const;
    SurroundPlaybackTimingPlan computeProgramAudioTimingPlan(
        const std::map<DeviceID, ProgramAudioConfiguration>& configurations) const;

    // Each speaker's reported output latency.
    void recordReportedOutputLatency(const DeviceID& receiver, double milliseconds);
    std::optional<double> lastReportedOutputLatencyMilliseconds(const DeviceID& receiver) const;
    bool applyReportedOutputLatency();

private:
    std::vector<DeviceID> orderedAudioRoleReceiverIDs() const;

    ProgramAudioContext& context_;
    ProgramAudioMediaRoad& road_;
    const ProgramAudioMixer& mixer_;
    // Each receiver's last report, under the device session it came in.
    std::map<DeviceID, std::pair<Uuid, double>> lastReportedOutputLatency_;
};

}  // namespace quorvel
