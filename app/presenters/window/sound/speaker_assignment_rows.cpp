/*
 * Copies the speaker group of the program audio controller into the window snapshot. The
 * control-center nodes must already be in the snapshot, since this code only sets the channel role
 * on those it finds.
 */
#include "app/presenters/window/sound/speaker_assignment_rows.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/program_audio_speaker_group.hpp"

namespace quorvel {

void fillSpeakerAssignments(HostWindowSnapshot& snapshot, HostAppModel& model) {
    HostWindowAudioSnapshot& audio = snapshot.audio;
    const ProgramAudioController* controller = model.programAudio();
    // Without a controller both texts come from a default layout input and the rows are emptied;
    // the nodes are left as they are.
    if (controller == nullptr) {
        const ProgramAudioLayoutInput nothing;
        audio.programAudioLayoutTitle = programAudioLayoutTitle(nothing);
        audio.programAudioOutputDetailText = programAudioOutputDetailText(nothing);
        audio.programAudioSpeakerAssignments.clear();
        return;
    }
    const ProgramAudioSpeakerGroup group =
        programAudioSpeakerGroup(*controller, model.state(), model.hostID());
    audio.programAudioLayoutTitle = group.title;
    audio.programAudioOutputDetailText = group.detail;
    audio.programAudioSpeakerAssignments.clear();
    for (const ProgramAudioSpeakerRow& row : group.rows) {
        // Values are matched to fields by position, so their order must follow the row type's
        // declaration.
        audio.programAudioSpeakerAssignments.push_back(
            {row.id, row.deviceName, row.outputKind, row.channelRole, row.recoveryPhase,
             row.channelGain, row.isGroupMuted, row.isSoloed, programAudioSpeakerTimingDetail(row),
             programAudioSpeakerPlaybackHealthDetail(row)});
    }
    // Each control-center node carries the channel of its speaker row.
    for (ControlCenterNodeSummary& node : snapshot.controlCenterNodes) {
        // Cleared first, so a node without a speaker row keeps no role from before.
        node.channelRole.reset();
        for (const ProgramAudioSpeakerRow& row : group.rows) {
            if (row.id == node.id) {
                node.channelRole = row.channelRole;
                break;
            }
        }
    }
}

}  // namespace quorvel
