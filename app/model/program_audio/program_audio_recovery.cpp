// The one place where a channel leaves the playing group: it is marked
// missing, loses its health, clock and tasks, and the rest of the group plays
// on, or computer sound stops when nothing is left to play or to wait for.

#include "app/model/program_audio/program_audio_clock_binder.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "core/audio/program_audio_channel_rejoin_policy.hpp"

namespace quorvel {

namespace {

namespace Rejoin = ProgramAudioChannelRejoinPolicy;

}  // namespace

std::optional<SurroundSpeakerRecoveryPhase> ProgramAudioController::recoveryPhase(
    const DeviceID& receiver) const {
    if (!group_.recoveryCoordinator) return std::nullopt;
    const auto& speakers = group_.recoveryCoordinator->speakers();
    auto found = speakers.find(receiver);
    if (found == speakers.end()) return std::nullopt;
    return found->second.phase;
}

bool ProgramAudioController::updateSurroundRecovery(const DeviceID& receiver, bool removesEndpoint,
                                                    bool awaitsRejoin) {
    if (!state().programAudioEnabled || !group_.configurationsByReceiver.contains(receiver) ||
        !group_.recoveryCoordinator) {
        return false;
    }
    const auto speaker = group_.recoveryCoordinator->speakers().find(receiver);
    if (speaker == group_.recoveryCoordinator->speakers().end()) return false;
    const std::optional<SurroundChannelRole> role = speaker->second.channelRole;
    // A speaker already missing (excluded before, now disconnecting) is left
    // as it is; the clean-up below still runs.
    if (speaker->second.phase != SurroundSpeakerRecoveryPhase::missing) {
        SurroundGroupRecoveryCoordinator coordinator = *group_.recoveryCoordinator;
        try {
            coordinator.markSpeakerMissing(receiver);
        } catch (const std::exception&) {
            stopProgramAudio(std::string(Rejoin::recoveryStateFailedReason));
            return true;
        }
        group_.recoveryCoordinator = std::move(coordinator);
    }

    group_.activeReceiverIDs.erase(receiver);
    group_.readyReceiverIDs.erase(receiver);
    playbackHealthPublishedAt_.erase(receiver);
    publisher_.publish([&](HostPublishedState& s) {
        if (auto control = s.programAudioChannelControls.find(receiver);
            control != s.programAudioChannelControls.end() && control->second.isSoloed) {
            control->second.isSoloed = false;
        }
        s.programAudioPlaybackHealth.erase(receiver);
    });
    clock_->unbindChannel(receiver);

    if (removesEndpoint) {
        automaticRecoveryTasks_.cancel(receiver);
        automaticRecoveryTimeoutTasks_.cancel(receiver);
        road_->removeEndpoint(receiver);
    } else {
        // The endpoint keeps its sender, key and sequence for the rejoin.
        road_->disableEndpoint(receiver);
    }
    rejoinProbeTasks_.cancel(receiver);
    rejoinFadeTasks_.cancel(receiver);
    publishClockDiagnostics();

    if (group_.activeReceiverIDs.empty() && !awaitsRejoin) {
        stopProgramAudio(std::string(Rejoin::lastChannelLostReason));
        return true;
    }
    // A lost soloed channel leaves the others silent until they hear again.
    restartVolumeBroadcast();
    if (group_.activeReceiverIDs.empty()) {
        setStatusText(Rejoin::silentRecoveryStatus(name(receiver), role));
    } else {
        setStatusText(
            Rejoin::excludedStatus(name(receiver), role, group_.activeReceiverIDs.size()));
    }
    return true;
}

}  // namespace quorvel
