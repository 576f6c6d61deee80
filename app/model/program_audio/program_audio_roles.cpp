// Moving a channel role to another output, and taking the current roles,
// trims and distances into a running group in one main-actor step: new
// configurations, a new plan, one update per receiver, a fresh recovery
// state, and the computer's own channel restarted when its part changed.

#include "app/model/program_audio/program_audio_roles.hpp"

#include <set>
#include <string>
#include <vector>

#include "app/model/program_audio/program_audio_context.hpp"
#include "app/model/program_audio/program_audio_group_layout.hpp"
#include "app/model/program_audio/program_audio_group_session.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "app/model/program_audio/program_audio_mixer.hpp"
#include "core/audio/program_audio_role_override_policy.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// Publishes changed role overrides and, while program audio is enabled, carries them into the
// playing group. applyProgramAudioTimingChange works out configurations and plan before it sends
// anything, and stops program audio when a step fails. It takes one of two ways: a healthy group
// is rebuilt from the layout and gets a new coordinator, while a recovering group keeps its
// assignments and has its stored configurations patched. Layout and mixer are only read; the
// changes go to the group, the road and the published state.
ProgramAudioRoles::ProgramAudioRoles(ProgramAudioContext& context,
                                     const ProgramAudioGroupLayout& layout,
                                     ProgramAudioMediaRoad& road, const ProgramAudioMixer& mixer)
    : context_(context), layout_(layout), road_(road), mixer_(mixer) {}

void ProgramAudioRoles::setProgramAudioChannelRole(SurroundChannelRole role,
                                                   const DeviceID& device) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const std::vector<DeviceID> outputs = layout_.programAudioOutputDeviceIDs();
    const std::vector<DeviceID> receivers = context_.seam.orderedAudioRoleReceiverIDs();
    auto result = ProgramAudioRoleOverridePolicy::swapped(
        outputs, layout_.programAudioChannelAssignments(receivers), device, role);
    // Without a result from the policy, neither the published overrides nor the running group are
    // touched.
    if (!result) return;
    context_.publisher.publish(
        [&](HostPublishedState& s) { s.programAudioRoleOverrides = std::move(*result); });
    if (context_.state().programAudioEnabled) applyProgramAudioTimingChange();
}

void ProgramAudioRoles::resetProgramAudioChannelRoles() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // With nothing to clear, this return spares a playing group a full round of updates.
    if (context_.state().programAudioRoleOverrides.empty()) return;
    context_.publisher.publish([](HostPublishedState& s) { s.programAudioRoleOverrides.clear(); });
    if (context_.state().programAudioEnabled) applyProgramAudioTimingChange();
}

void ProgramAudioRoles::applyProgramAudioTimingChange() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    using ProgramAudioRoleOverridePolicy::layoutChangedReason;
    using ProgramAudioRoleOverridePolicy::timingFailedReason;
    if (!context_.state().programAudioEnabled) return;
    // Enabled is tested again at the time of the stop, so nothing is stopped twice if an earlier
    // step has already ended program audio.
    auto stop = [this](std::string_view reason) {
        if (context_.state().programAudioEnabled)
            context_.seam.stopProgramAudio(std::string(reason));
    };
    if (!context_.group.sessionID) return stop(layoutChangedReason);
    const Uuid sessionID = *context_.group.sessionID;
    auto configurations = programAudioConfigurationsForTimingChange(sessionID);
    if (!configurations) return stop(layoutChangedReason);
    std::set<DeviceID> keys;
    for (const auto& [receiver, configuration] : *configurations) keys.insert(receiver);
    // The new configurations must cover exactly the active receivers. With A and B active, a
    // result for A alone would leave B on the old timing, and one that also held C would update a
    // channel that is not playing; both stop the group.
    if (keys != context_.group.activeReceiverIDs) return stop(layoutChangedReason);

    // Read once, before the coordinator is replaced further down, so every branch of this call
    // follows the same answer.
    const bool recovering =
        ProgramAudioRoleOverridePolicy::isRecovering(context_.group.recoveryCoordinator);
    // The computer's own channel follows a rebuild like every other channel;
    // while the group recovers the assignments hold still, its own included.
    std::optional<MacLocalSurroundPlaybackConfiguration> mac = context_.group.macLocalConfiguration;
    if (!recovering && context_.group.macLocalConfiguration) {
        try {
            mac = layout_.makeMacLocalProgramAudioConfiguration(sessionID);
        } catch (const std::exception&) {
            return stop(layoutChangedReason);
        }
        // The computer was a channel until now, so a layout that no longer gives it a
        // configuration counts as a changed layout, not as a channel to drop quietly.
        if (!mac) return stop(layoutChangedReason);
    }

    SurroundPlaybackTimingPlan plan;
    try {
        // During recovery the new configurations cover only active receivers, while the stored
        // ones still include a missing channel. Planning over the stored ones keeps an adjustment
        // available for its rejoin.
        plan = layout_.computeProgramAudioTimingPlan(
            recovering ? context_.group.configurationsByReceiver : *configurations);
        // Applied before the plan is stored, so a throw leaves the group's previous plan in place
        // when the stop begins.
        road_.applyProgramAudioTimingPlan(plan);
    } catch (const std::exception&) {
        return stop(timingFailedReason);
    }
    context_.group.timingPlan = plan;

    for (auto& [receiver, configuration] : *configurations) {
        // Entries are overwritten one by one and the map is not replaced, so the configuration of
        // a missing channel survives for its rejoin.
        context_.group.configurationsByReceiver[receiver] = configuration;
        context_.send(receiver, ProgramAudioControl{ProgramAudioControl::Update{configuration}});
    }
    // A new coordinator would forget who is missing or rejoining, so a recovering group keeps the
    // one it has.
    if (!recovering) replaceProgramAudioRecoveryCoordinator(sessionID, *configurations);
    if (mac && !road_.applyMacLocalTimingChange(sessionID, *mac)) return stop(layoutChangedReason);

    context_.setStatusText(ProgramAudioRoleOverridePolicy::appliedStatus(
        context_.state().programAudioVolume, context_.state().programAudioPaused));
}

std::optional<std::map<DeviceID, ProgramAudioConfiguration>>
ProgramAudioRoles::programAudioConfigurationsForTimingChange(const Uuid& sessionID) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // A group that is not recovering is built afresh from the layout; the rest of this method
    // serves a recovering one, and an empty result makes the caller stop program audio.
    if (!ProgramAudioRoleOverridePolicy::isRecovering(context_.group.recoveryCoordinator)) {
        return layout_.buildProgramAudioConfigurations(sessionID);
    }
    if (context_.group.activeReceiverIDs.empty() || context_.group.configurationsByReceiver.empty())
        return std::nullopt;
    SurroundPlaybackTimingPlan plan;
    try {
        // Uses the stored configurations, missing channels included, just as the caller does for
        // its own plan during recovery.
        plan = layout_.computeProgramAudioTimingPlan(context_.group.configurationsByReceiver);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::set<DeviceID> volumeSet = context_.group.activeReceiverIDs;
    // The computer's own channel is not among the active receivers but plays with them, so it is
    // added before the effective volumes are worked out.
    if (context_.group.macLocalConfiguration) volumeSet.insert(context_.delegate.hostID());
    std::map<DeviceID, ProgramAudioTimingChangeReceiver> receivers;
    for (const DeviceID& receiver : context_.group.activeReceiverIDs) {
        const PendingReceiver* pending = context_.record(receiver);
        // A receiver without a record is left out of the map handed to the policy, although it
        // stays in the active set passed beside it.
        if (!pending) continue;
        receivers[receiver] = {
            pending->audioSessionToken, pending->audioTransportReady,
            pending->connectionState.activeRoles().contains(DeviceSessionRoles::display),
            mixer_.effectiveProgramAudioChannelVolume(receiver, volumeSet)};
    }
    return ProgramAudioRoleOverridePolicy::patchedConfigurations(
        sessionID, context_.group.activeReceiverIDs, context_.group.configurationsByReceiver, plan,
        receivers);
}

void ProgramAudioRoles::replaceProgramAudioRecoveryCoordinator(
    const Uuid& sessionID, const std::map<DeviceID, ProgramAudioConfiguration>& configurations) {
    std::vector<SurroundRecoverySpeaker> speakers;
    for (const auto& [receiver, configuration] : configurations) {
        // Each speaker is entered as active with no regard to its earlier phase, which is right
        // only for a group that is not recovering; the caller checks that first.
        speakers.push_back({receiver, configuration.channelRole,
                            SurroundSpeakerRecoveryPhase::active, std::nullopt});
    }
    try {
        context_.group.recoveryCoordinator.emplace(
            sessionID, speakers, MissingSurroundChannelPolicy::continueWithoutChannel,
            SurroundTopologyChangePolicy::preserveAssignments);
    } catch (const SurroundGroupRecoveryError&) {
        // An assignment the coordinator refuses leaves the previous state.
    }
}

}  // namespace quorvel
