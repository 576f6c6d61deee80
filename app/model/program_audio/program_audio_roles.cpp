// Moving a channel role to another output, and taking the current roles,
// trims and distances into a running group in one main-actor step: new
// configurations, a new plan, one update per receiver, a fresh recovery
// state, and the computer's own channel restarted when its part changed.

#include <set>
#include <string>
#include <vector>

#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "core/audio/program_audio_role_override_policy.hpp"

namespace quorvel {

void ProgramAudioController::setProgramAudioChannelRole(SurroundChannelRole role,
                                                        const DeviceID& device) {
    const std::vector<DeviceID> outputs = programAudioOutputDeviceIDs();
    const std::vector<DeviceID> receivers = orderedAudioRoleReceiverIDs();
    auto result = ProgramAudioRoleOverridePolicy::swapped(
        outputs, programAudioChannelAssignments(receivers), device, role);
    if (!result) return;
    publisher_.publish(
        [&](HostPublishedState& s) { s.programAudioRoleOverrides = std::move(*result); });
    if (state().programAudioEnabled) applyProgramAudioTimingChange();
}

void ProgramAudioController::resetProgramAudioChannelRoles() {
    if (state().programAudioRoleOverrides.empty()) return;
    publisher_.publish([](HostPublishedState& s) { s.programAudioRoleOverrides.clear(); });
    if (state().programAudioEnabled) applyProgramAudioTimingChange();
}

void ProgramAudioController::applyProgramAudioTimingChange() {
    using ProgramAudioRoleOverridePolicy::layoutChangedReason;
    using ProgramAudioRoleOverridePolicy::timingFailedReason;
    if (!state().programAudioEnabled) return;
    auto stop = [this](std::string_view reason) {
        if (state().programAudioEnabled) stopProgramAudio(std::string(reason));
    };
    if (!group_.sessionID) return stop(layoutChangedReason);
    const Uuid sessionID = *group_.sessionID;
    auto configurations = programAudioConfigurationsForTimingChange(sessionID);
    if (!configurations) return stop(layoutChangedReason);
    std::set<DeviceID> keys;
    for (const auto& [receiver, configuration] : *configurations) keys.insert(receiver);
    if (keys != group_.activeReceiverIDs) return stop(layoutChangedReason);

    const bool recovering =
        ProgramAudioRoleOverridePolicy::isRecovering(group_.recoveryCoordinator);
    // The computer's own channel follows a rebuild like every other channel;
    // while the group recovers the assignments hold still, its own included.
    std::optional<MacLocalSurroundPlaybackConfiguration> mac = group_.macLocalConfiguration;
    if (!recovering && group_.macLocalConfiguration) {
        try {
            mac = makeMacLocalProgramAudioConfiguration(sessionID);
        } catch (const std::exception&) {
            return stop(layoutChangedReason);
        }
        if (!mac) return stop(layoutChangedReason);
    }

    SurroundPlaybackTimingPlan plan;
    try {
        plan = computeProgramAudioTimingPlan(recovering ? group_.configurationsByReceiver
                                                        : *configurations);
        road_->applyProgramAudioTimingPlan(plan);
    } catch (const std::exception&) {
        return stop(timingFailedReason);
    }
    group_.timingPlan = plan;

    for (auto& [receiver, configuration] : *configurations) {
        group_.configurationsByReceiver[receiver] = configuration;
        send(receiver, ProgramAudioControl{ProgramAudioControl::Update{configuration}});
    }
    if (!recovering) replaceProgramAudioRecoveryCoordinator(sessionID, *configurations);
    if (mac && !road_->applyMacLocalTimingChange(sessionID, *mac)) return stop(layoutChangedReason);

    setStatusText(ProgramAudioRoleOverridePolicy::appliedStatus(state().programAudioVolume,
                                                                state().programAudioPaused));
}

std::optional<std::map<DeviceID, ProgramAudioConfiguration>>
ProgramAudioController::programAudioConfigurationsForTimingChange(const Uuid& sessionID) const {
    if (!ProgramAudioRoleOverridePolicy::isRecovering(group_.recoveryCoordinator)) {
        return buildProgramAudioConfigurations(sessionID);
    }
    if (group_.activeReceiverIDs.empty() || group_.configurationsByReceiver.empty())
        return std::nullopt;
    SurroundPlaybackTimingPlan plan;
    try {
        plan = computeProgramAudioTimingPlan(group_.configurationsByReceiver);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::set<DeviceID> volumeSet = group_.activeReceiverIDs;
    if (group_.macLocalConfiguration) volumeSet.insert(delegate_.hostID());
    std::map<DeviceID, ProgramAudioTimingChangeReceiver> receivers;
    for (const DeviceID& receiver : group_.activeReceiverIDs) {
        const PendingReceiver* pending = record(receiver);
        if (!pending) continue;
        receivers[receiver] = {
            pending->audioSessionToken, pending->audioTransportReady,
            pending->connectionState.activeRoles().contains(DeviceSessionRoles::display),
            effectiveProgramAudioChannelVolume(receiver, volumeSet)};
    }
    return ProgramAudioRoleOverridePolicy::patchedConfigurations(
        sessionID, group_.activeReceiverIDs, group_.configurationsByReceiver, plan, receivers);
}

void ProgramAudioController::replaceProgramAudioRecoveryCoordinator(
    const Uuid& sessionID, const std::map<DeviceID, ProgramAudioConfiguration>& configurations) {
    std::vector<SurroundRecoverySpeaker> speakers;
    for (const auto& [receiver, configuration] : configurations) {
        speakers.push_back({receiver, configuration.channelRole,
                            SurroundSpeakerRecoveryPhase::active, std::nullopt});
    }
    try {
        group_.recoveryCoordinator.emplace(sessionID, speakers,
                                           MissingSurroundChannelPolicy::continueWithoutChannel,
                                           SurroundTopologyChangePolicy::preserveAssignments);
    } catch (const SurroundGroupRecoveryError&) {
        // An assignment the coordinator refuses leaves the previous state.
    }
}

}  // namespace quorvel
