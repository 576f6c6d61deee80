// Moving a channel role to another output, and taking the current roles,
// trims and distances into a running group in one main-actor step: new
// configurations, a new plan, one update per receiver, a fresh recovery
// state, and the computer's own channel restarted when its part changed.

#include <set>
#include <string>
#include <vector>

#include "app/model/program_audio/program_audio_controller.hpp"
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
    if (!sessionID_) return stop(layoutChangedReason);
    const Uuid sessionID = *sessionID_;
    auto configurations = programAudioConfigurationsForTimingChange(sessionID);
    if (!configurations) return stop(layoutChangedReason);
    std::set<DeviceID> keys;
    for (const auto& [receiver, configuration] : *configurations) keys.insert(receiver);
    if (keys != activeReceiverIDs_) return stop(layoutChangedReason);

    const bool recovering = ProgramAudioRoleOverridePolicy::isRecovering(recoveryCoordinator_);
    // The computer's own channel follows a rebuild like every other channel;
    // while the group recovers the assignments hold still, its own included.
    std::optional<MacLocalSurroundPlaybackConfiguration> mac = macLocalConfiguration_;
    if (!recovering && macLocalConfiguration_) {
        try {
            mac = makeMacLocalProgramAudioConfiguration(sessionID);
        } catch (const std::exception&) {
            return stop(layoutChangedReason);
        }
        if (!mac) return stop(layoutChangedReason);
    }

    SurroundPlaybackTimingPlan plan;
    try {
        plan =
            computeProgramAudioTimingPlan(recovering ? configurationsByReceiver_ : *configurations);
        applyProgramAudioTimingPlan(plan);
    } catch (const std::exception&) {
        return stop(timingFailedReason);
    }
    timingPlan_ = plan;

    for (auto& [receiver, configuration] : *configurations) {
        configurationsByReceiver_[receiver] = configuration;
        send(receiver, ProgramAudioControl{ProgramAudioControl::Update{configuration}});
    }
    if (!recovering) replaceProgramAudioRecoveryCoordinator(sessionID, *configurations);
    if (mac && !applyMacLocalTimingChange(sessionID, *mac)) return stop(layoutChangedReason);

    setStatusText(ProgramAudioRoleOverridePolicy::appliedStatus(state().programAudioVolume,
                                                                state().programAudioPaused));
}

std::optional<std::map<DeviceID, ProgramAudioConfiguration>>
ProgramAudioController::programAudioConfigurationsForTimingChange(const Uuid& sessionID) const {
    if (!ProgramAudioRoleOverridePolicy::isRecovering(recoveryCoordinator_)) {
        return buildProgramAudioConfigurations(sessionID);
    }
    if (activeReceiverIDs_.empty() || configurationsByReceiver_.empty()) return std::nullopt;
    SurroundPlaybackTimingPlan plan;
    try {
        plan = computeProgramAudioTimingPlan(configurationsByReceiver_);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::set<DeviceID> volumeSet = activeReceiverIDs_;
    if (macLocalConfiguration_) volumeSet.insert(delegate_.hostID());
    std::map<DeviceID, ProgramAudioTimingChangeReceiver> receivers;
    for (const DeviceID& receiver : activeReceiverIDs_) {
        const PendingReceiver* pending = record(receiver);
        if (!pending) continue;
        receivers[receiver] = {
            pending->audioSessionToken, pending->audioTransportReady,
            pending->connectionState.activeRoles().contains(DeviceSessionRoles::display),
            effectiveProgramAudioChannelVolume(receiver, volumeSet)};
    }
    return ProgramAudioRoleOverridePolicy::patchedConfigurations(
        sessionID, activeReceiverIDs_, configurationsByReceiver_, plan, receivers);
}

void ProgramAudioController::replaceProgramAudioRecoveryCoordinator(
    const Uuid& sessionID, const std::map<DeviceID, ProgramAudioConfiguration>& configurations) {
    std::vector<SurroundRecoverySpeaker> speakers;
    for (const auto& [receiver, configuration] : configurations) {
        speakers.push_back({receiver, configuration.channelRole,
                            SurroundSpeakerRecoveryPhase::active, std::nullopt});
    }
    try {
        recoveryCoordinator_.emplace(sessionID, speakers,
                                     MissingSurroundChannelPolicy::continueWithoutChannel,
                                     SurroundTopologyChangePolicy::preserveAssignments);
    } catch (const SurroundGroupRecoveryError&) {
        // An assignment the coordinator refuses leaves the previous state.
    }
}

void ProgramAudioController::keepLocalChannelIsolation(
    const Uuid& sessionID, const MacProcessAudioIsolationSnapshot& isolation) {
    localChannelIsolation_ = LocalChannelIsolation{sessionID, isolation};
}

// The engine plays one role with one fixed mix for its whole run, so a new
// part means a new run on the isolation the capture start made; without the
// restart the computer would keep playing its old role beside the speaker
// that took it over.
bool ProgramAudioController::applyMacLocalTimingChange(
    const Uuid& sessionID, const MacLocalSurroundPlaybackConfiguration& configuration) {
    const MacLocalSurroundPlaybackConfiguration previous = *macLocalConfiguration_;
    macLocalConfiguration_ = configuration;
    MacLocalChannel* channel = services_.platform.localChannel.get();
    const bool playing = captureStarted_ && !state().programAudioPaused && channel &&
                         services_.platform.isolation->isActive() && localChannelIsolation_ &&
                         localChannelIsolation_->sessionID == sessionID;
    // Before its run begins (or while a pause holds it) the capture start
    // takes the new configuration.
    if (!playing) return true;
    if (!ProgramAudioRoleOverridePolicy::changesLocalChannel(
            previous.channelRole, previous.channelMix, configuration.channelRole,
            configuration.channelMix)) {
        if (previous.volume != configuration.volume) {
            channel->setVolume(configuration.volume, sessionID);
        }
        return true;
    }
    double delay = 0;
    if (timingPlan_) {
        if (auto adjustment = timingPlan_->adjustment(delegate_.hostID())) {
            delay = adjustment->additionalPresentationDelayMilliseconds;
        }
    }
    channel->stopImmediately();
    try {
        channel->start(configuration, localChannelIsolation_->isolation);
        fanout_->setLocalTarget(sessionID, delay);
    } catch (const std::exception&) {
        fanout_->clearLocalTarget();
        return false;
    }
    return true;
}

}  // namespace quorvel
