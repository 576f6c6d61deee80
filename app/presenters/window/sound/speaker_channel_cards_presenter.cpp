/*
 * Turns a window snapshot into the mixer header row and one card per speaker assignment, in the
 * order of the snapshot's rows. The presenters read nothing but their arguments and keep no state,
 * so equal snapshots give equal presentations. Buttons, picker options and menu items hold
 * commands as plain values; building them performs nothing. The small helpers return whole pieces,
 * which presentSpeakerChannelCards places into each card and, for the trim menu, extends.
 */
#include "app/presenters/window/sound/speaker_channel_cards_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "core/audio/program_audio_channel_rejoin_policy.hpp"
#include "core/surround/surround_layout_recommendations.hpp"

namespace quorvel {

// Every phase other than active ends in orange, so a phase added to the enum shows as not ready
// until it gets a colour here.
ColourRole recoveryColour(SurroundSpeakerRecoveryPhase phase) {
    return phase == SurroundSpeakerRecoveryPhase::active ? ColourRole::blue : ColourRole::orange;
}

std::string stereoLabelText(const HostWindowSnapshot& snapshot) {
    // All three conditions must hold. Two channels without the computer's speaker and with left
    // and right unconfirmed give the first text; a single channel, or a confirmed left and right,
    // gives the second.
    const bool sameStereo = !snapshot.state.includesMacLocalSpeaker &&
                            snapshot.audio.programAudioChannelCount > 1 &&
                            !snapshot.audio.isSpeakerLeftRightConfirmed;
    return sameStereo ? "동일 Stereo" : "기기 내 Stereo";
}

PickerPresentation channelRolePicker(const HostWindowSnapshot& snapshot,
                                     const HostWindowSpeakerAssignment& row) {
    PickerPresentation picker;
    picker.label = row.deviceName + " 채널 역할";
    picker.accessibleName = picker.label;
    picker.style = PickerStyle::menu;
    // Roles can be chosen only while computer sound is off. The header's caution reads the same
    // flag, so it appears exactly when this picker is locked.
    picker.enabled = !snapshot.state.programAudioEnabled;
    const auto roles =
        SurroundLayoutRecommendations::channelRoles(snapshot.audio.programAudioChannelCount);
    // Options are appended in step with the roles, so index i is valid for both lists and can be
    // stored as the selection. A row whose role is not among the roles for this channel count
    // leaves the selection at its default.
    for (std::size_t i = 0; i < roles.size(); ++i) {
        picker.options.push_back(
            {std::string(ProgramAudioChannelRejoinPolicy::channelRoleLabel(roles[i])), "",
             SoundCommand::SetProgramAudioChannelRole{roles[i], row.id}});
        if (row.channelRole == roles[i]) picker.selected = i;
    }
    return picker;
}

std::vector<MenuItemPresentation> delayTrimItems(const DeviceID& device) {
    // The step is signed milliseconds: -5 for the earlier item, 5 for the later one. The list is
    // built anew on each call, so a caller can append items of its own.
    return {
        {"5ms 빠르게", "minus", SoundCommand::AdjustProgramAudioDelayTrim{-5, device}},
        {"미세 보정 초기화", "arrow.counterclockwise",
         SoundCommand::ResetProgramAudioDelayTrim{device}},
        {"5ms 늦게", "plus", SoundCommand::AdjustProgramAudioDelayTrim{5, device}},
    };
}

ChannelMixerHeaderPresentation presentChannelMixerHeader(const HostWindowSnapshot& snapshot) {
    ChannelMixerHeaderPresentation out;
    out.title = "스피커 채널";
    const bool on = snapshot.state.programAudioEnabled;
    // The button depends on the solo state alone, so it also appears while the sound is off; `on`
    // is handed over separately as its last argument.
    if (snapshot.audio.isAnyProgramAudioChannelSoloed) {
        out.clearSolo =
            labelledButton("", "모든 Solo 해제", "", SoundCommand::ClearProgramAudioSolo{},
                           ButtonStyle::bordered, on);
    }
    out.resetMixer = labelledButton("", "채널 믹서 초기화", "",
                                    SoundCommand::ResetProgramAudioMixer{}, ButtonStyle::bordered);
    if (on) {
        out.caution = {"안전한 역할 변경은 음향을 끈 뒤 가능", "pause.circle", ColourRole::orange,
                       TextStyle::caption};
    }
    return out;
}

std::vector<SpeakerChannelCardPresentation> presentSpeakerChannelCards(
    const HostWindowSnapshot& snapshot) {
    std::vector<SpeakerChannelCardPresentation> cards;
    for (const auto& row : snapshot.audio.programAudioSpeakerAssignments) {
        SpeakerChannelCardPresentation card;
        card.id = row.id;
        // This one flag picks the symbol, chooses between the selection button and the
        // local-output label, and decides whether the menu gets a disconnect item.
        const bool remote = isRemote(row.outputKind);
        card.symbol = {"", remote ? "hifispeaker.fill" : "macmini.fill",
                       recoveryColour(row.recoveryPhase)};
        card.deviceName = row.deviceName;
        card.timingDetail = row.timingDetail;
        // Exactly one of the role picker and the stereo label is set for each card.
        if (row.channelRole) {
            card.rolePicker = channelRolePicker(snapshot, row);
        } else {
            card.stereoLabel = {stereoLabelText(snapshot), "waveform", ColourRole::secondary,
                                TextStyle::caption, true};
        }
        card.mixer =
            presentChannelMixerControl({row.id, row.deviceName, row.channelGain, row.isGroupMuted,
                                        row.isSoloed, snapshot.state.programAudioEnabled});
        if (remote) {
            card.selectDevice =
                labelledButton("", "기기 선택", "scope",
                               DeviceControlCommand{DeviceControl::SelectControlNode{
                                   row.id, HostControlCenterPage::overview}},
                               ButtonStyle::bordered);
        } else {
            card.localOutput = {"컴퓨터 로컬 출력", "checkmark.seal.fill", ColourRole::secondary,
                                TextStyle::caption};
        }
        card.trimMenu.text = "고급";
        card.trimMenu.symbol = "slider.horizontal.3";
        card.trimMenu.items = delayTrimItems(row.id);
        // Only remote outputs have a connection to end. The item goes after the trim items, behind
        // a divider, and its command merely records the device for a confirmation.
        if (remote) {
            MenuItemPresentation end{"안전하게 연결 종료…", "xmark.circle",
                                     SoundCommand::RequestControlCenterDisconnect{row.id}};
            end.dividerBefore = true;
            end.destructive = true;
            card.trimMenu.items.push_back(std::move(end));
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace quorvel
