/*
 * Gathers the controller's settings and the published state into one speaker group value. It first
 * builds the layout texts, then takes one of two paths for the rows: from the running
 * configurations, or from the output list with the roles computed for it. Both paths send a device
 * through the same local helper and the same row builder, so rows look alike in either case.
 * Sorting and the skin block come last and are shared by both paths.
 */
#include "app/presenters/program_audio_speaker_group.hpp"

#include "app/model/host_published_state.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/summaries/host_summaries.hpp"

namespace quorvel {

namespace {

ProgramAudioSpeakerOutput output(const ProgramAudioController& audio,
                                 const HostPublishedState& state, const DeviceID& id) {
    ProgramAudioSpeakerOutput output;
    output.id = id;
    output.displayName = deviceDisplayName(state, id);
    output.outputKind = audio.surroundOutputDeviceKind(id);
    output.delayTrimMilliseconds = audio.programAudioDelayTrimMilliseconds(id);
    output.distanceFromListenerMeters = audio.programAudioDistanceFromListenerMeters(id);
    output.control = audio.programAudioChannelControl(id);
    // Health is looked up with find because the state is const; a device with no entry keeps the
    // field's default.
    if (auto health = state.programAudioPlaybackHealth.find(id);
        health != state.programAudioPlaybackHealth.end()) {
        output.playbackHealth = health->second;
    }
    return output;
}

}  // namespace

ProgramAudioSpeakerGroup programAudioSpeakerGroup(const ProgramAudioController& audio,
                                                  const HostPublishedState& state,
                                                  const DeviceID& hostID) {
    const int channelCount = audio.programAudioChannelCount();
    const ProgramAudioLayoutInput layout{state.includesMacLocalSpeaker, channelCount,
                                         audio.isSpeakerLeftRightConfirmed(),
                                         state.programAudioSourceFormat};
    ProgramAudioSpeakerGroup group{
        programAudioLayoutTitle(layout), programAudioOutputDetailText(layout), {}};
    ProgramAudioSpeakerRowContext context{hostID, audio.timingPlan(), std::nullopt};
    // Both conditions are needed: when audio is enabled but no configuration exists yet, the else
    // branch still lists the outputs instead of an empty group.
    if (state.programAudioEnabled && !audio.configurations().empty()) {
        for (const auto& [id, configuration] : audio.configurations()) {
            auto row = programAudioSpeakerRow(output(audio, state, id), configuration, context);
            if (audio.isMissingSpeaker(id))
                row.recoveryPhase = SurroundSpeakerRecoveryPhase::missing;
            // Tested after the missing check, so a speaker that is both missing and rejoining
            // shows as rejoining. Swapping the two tests would reverse that.
            if (audio.isRejoiningSpeaker(id)) {
                row.recoveryPhase = SurroundSpeakerRecoveryPhase::rejoining;
            }
            group.rows.push_back(std::move(row));
        }
        if (const auto& mac = audio.macLocalConfiguration()) {
            // The computer has a single channel role, so it is wrapped in a one-entry map keyed by
            // hostID to suit the row builder.
            const std::map<DeviceID, SurroundChannelRole> roles{{hostID, mac->channelRole}};
            group.rows.push_back(
                programAudioSpeakerRow(output(audio, state, hostID), roles, context));
        }
    } else {
        // The assignments are optional and go to the row builder as they are, so rows are still
        // produced when there are none.
        const std::optional<SurroundDeviceRoles> roles =
            audio.programAudioChannelAssignments(audio.orderedAudioRoleReceiverIDs());
        for (const DeviceID& id : audio.programAudioOutputDeviceIDs()) {
            group.rows.push_back(programAudioSpeakerRow(output(audio, state, id), roles, context));
        }
    }
    sortProgramAudioSpeakerRows(group.rows, channelCount);
    group.skinRecommendation = programAudioSkinRecommendationBlock(
        audio.recommendedSpeakerSkinTitle(), state.programAudioMaterialSkinRecommendation,
        state.programAudioAutoSkinStatus);
    return group;
}

}  // namespace quorvel
