/*
 * Builds the layout header and one trim row per speaker assignment. Both functions read the same
 * assignment list, so when it is empty there is neither a restore button nor any row. Menu choices
 * become SoundCommands carrying the assignment's id.
 */
#include "app/presenters/window/calibration/speaker_trims_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

SpeakerLayoutHeaderPresentation presentSpeakerLayoutHeader(const HostWindowSnapshot& snapshot) {
    SpeakerLayoutHeaderPresentation out;
    out.title = {snapshot.audio.programAudioLayoutTitle, "hifispeaker.2.fill"};
    if (!snapshot.audio.programAudioSpeakerAssignments.empty()) {
        out.restoreRecommended =
            labelledButton("", "추천 배치로 복원", "",
                           SoundCommand::ResetProgramAudioRoleOverrides{}, ButtonStyle::borderless);
    }
    return out;
}

std::vector<SpeakerTrimRowPresentation> presentSpeakerTrimRows(const HostWindowSnapshot& snapshot) {
    std::vector<SpeakerTrimRowPresentation> rows;
    for (const auto& assignment : snapshot.audio.programAudioSpeakerAssignments) {
        SpeakerTrimRowPresentation row;
        row.id = assignment.id;
        const bool local = assignment.outputKind == SurroundOutputDeviceKind::macLocal;
        row.symbol = {"", local ? "macmini.fill" : "ipad.and.iphone",
                      recoveryColour(assignment.recoveryPhase)};
        row.deviceName = assignment.deviceName;
        // A row has either a role picker or a stereo label, never both: without a channel role
        // there is nothing to pick, and the label text comes from the snapshot as a whole.
        if (assignment.channelRole) {
            row.rolePicker = channelRolePicker(snapshot, assignment);
            row.rolePicker->label = "채널 역할";
            row.rolePicker->labelHidden = true;
        } else {
            row.stereoLabel = stereoLabelText(snapshot);
        }
        row.trimMenu.symbol = "slider.horizontal.3";
        row.trimMenu.toolTip = "기기별 지연 및 청취 거리 보정";
        // This assignment replaces the whole list, so the distance entries must be appended after
        // it.
        row.trimMenu.items = delayTrimItems(assignment.id);
        // The step is signed and in metres: -0.25 is the 25 cm of the caption, and the farther
        // entry uses +0.25.
        MenuItemPresentation nearer{"거리 25cm 줄이기", "arrow.left",
                                    SoundCommand::AdjustProgramAudioDistance{-0.25, assignment.id}};
        // Separates the delay entries from the distance entries; the flag belongs on whichever
        // distance entry comes first.
        nearer.dividerBefore = true;
        row.trimMenu.items.push_back(std::move(nearer));
        row.trimMenu.items.push_back(
            {"거리 25cm 늘리기", "arrow.right",
             SoundCommand::AdjustProgramAudioDistance{0.25, assignment.id}});
        row.trimMenu.items.push_back({"거리 보정 해제", "xmark.circle",
                                      SoundCommand::ClearProgramAudioDistance{assignment.id}});
        row.timingDetail = assignment.timingDetail;
        row.playbackHealthDetail = assignment.playbackHealthDetail;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace quorvel
