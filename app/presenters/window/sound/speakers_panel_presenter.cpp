/*
 * Assembles the speakers panel from a window snapshot: the computer-sound card first, then the
 * mixer header, the channel cards and the fixed notes. presentSpeakersPanel calls the smaller
 * presenters and places their results; only the empty state depends on an earlier result, the list
 * of cards. The flag programAudioEnabled steers most of the card, deciding on the pause button,
 * the source of the status line and which switches can be used. Optional parts stay unset when
 * they do not apply.
 */
#include "app/presenters/window/sound/speakers_panel_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "core/skin/material_skin_listening_guide.hpp"

namespace quorvel {

namespace {

// The heading, badge, status and caption are filled in every case; the recommendation title,
// character title and apply button appear only with a recommended title.
SkinRecommendationPresentation presentSkinRecommendation(const HostWindowSnapshot& snapshot) {
    SkinRecommendationPresentation out;
    out.heading = {"그룹 스킨 추천", "wand.and.stars", ColourRole::primary, TextStyle::body, true};
    out.modeBadge = "추천 전용";
    out.modeObjectName = "host.audio.skin-recommendation.mode";
    if (const auto& title = snapshot.audio.recommendedSpeakerSkinTitle) {
        out.recommendationTitle = "추천 · " + *title;
        // The character title needs both the recommended title and the recommendation itself. A
        // recommendation without a title shows nothing, because this check sits inside the
        // title's.
        if (const auto& recommendation = snapshot.state.programAudioMaterialSkinRecommendation) {
            out.characterTitle =
                MaterialSkinListeningGuideCatalog::guide(recommendation->skinID).characterTitle;
        }
        // Applying to all needs a group: with one receiver the last argument is false, with two it
        // is true. The button itself is present in both cases.
        out.apply =
            labelledButton("host.audio.skin-recommendation.apply", "모두 적용", "",
                           SoundCommand::ApplyRecommendedSpeakerSkin{}, ButtonStyle::bordered,
                           snapshot.audio.speakerSkinGroupReceiverCount >= 2);
    }
    out.status = snapshot.state.programAudioAutoSkinStatus;
    out.statusObjectName = "host.audio.skin-recommendation.status";
    out.caption =
        "곡이 바뀌어도 재질과 색상은 유지됩니다. Transparent Internal은 모델별 내부 자산 검증 "
        "전까지 "
        "각 기기에서만 선택됩니다.";
    return out;
}

// Two flags give four texts. Whether the original output is silenced right now picks the tense,
// symbol and colour; whether the computer's speaker is included picks the wording within each
// pair.
LabelPresentation isolationLine(const HostPublishedState& state) {
    if (state.isMacOriginalOutputSilenced) {
        return {state.includesMacLocalSpeaker
                    ? "컴퓨터 원본 앱 소리 격리 중 · 본체 서라운드 채널만 예약 재생"
                    : "컴퓨터 원본 앱 소리 격리 중 · iPad 이중 출력과 에코 방지",
                "speaker.slash.fill", ColourRole::green, TextStyle::caption};
    }
    return {state.includesMacLocalSpeaker
                ? "재생 시 원본 앱 소리를 격리한 뒤 이 컴퓨터를 독립 채널로 추가합니다."
                : "원격 재생이 시작되면 캡처를 유지한 채 컴퓨터 원본 앱 소리만 격리합니다.",
            "speaker.badge.exclamationmark", ColourRole::secondary, TextStyle::caption};
}

}  // namespace

MacSoundSwitchesPresentation presentMacSoundSwitches(const HostWindowSnapshot& snapshot) {
    const HostPublishedState& state = snapshot.state;
    const bool on = state.programAudioEnabled;
    // A reason counts only while the sound is off; one still present during playback neither locks
    // the switch nor colours the status line.
    const bool refused = !on && snapshot.audio.programAudioUnavailableReason.has_value();
    MacSoundSwitchesPresentation out;

    out.soundSwitch.text = "컴퓨터 음악·영상 소리";
    out.soundSwitch.accessibleName = out.soundSwitch.text;
    out.soundSwitch.checked = on;
    // Never disabled while on, so the sound can always be turned off.
    out.soundSwitch.enabled = !refused;
    // Each direction carries its target state instead of a toggle, so sending the same command
    // twice asks for the same state again.
    out.soundSwitch.whenOn = SoundCommand::SetMacSoundEnabled{true};
    out.soundSwitch.whenOff = SoundCommand::SetMacSoundEnabled{false};

    out.macSpeakerSwitch.text = "컴퓨터 본체 스피커 포함";
    out.macSpeakerSwitch.accessibleName = out.macSpeakerSwitch.text;
    out.macSpeakerSwitch.toolTip =
        "끔: iPad·iPhone만 사용 · 켬: 원본 소리를 격리하고 이 컴퓨터를 하나의 예약 재생 채널로 "
        "추가";
    out.macSpeakerSwitch.checked = state.includesMacLocalSpeaker;
    // The computer's speaker can be added or removed only while the sound is off, so changing it
    // during playback means turning the sound off first.
    out.macSpeakerSwitch.enabled = !on;
    out.macSpeakerSwitch.whenOn = SoundCommand::SetIncludesMacLocalSpeaker{true};
    out.macSpeakerSwitch.whenOff = SoundCommand::SetIncludesMacLocalSpeaker{false};

    out.volume = presentGroupVolumeControl(state.programAudioVolume, on);

    // One line serves both states: the running status while the sound is on, otherwise the help
    // text, which turns orange when the start is refused.
    if (on) {
        out.status = {state.programAudioStatus, "lock.shield.fill", ColourRole::secondary,
                      TextStyle::caption};
    } else {
        out.status = {snapshot.audio.programAudioToggleHelpText, "info.circle",
                      refused ? ColourRole::orange : ColourRole::secondary, TextStyle::caption};
    }
    // Checked apart from the on/off state, so the way to the system settings is offered for as
    // long as the authorization is awaited.
    if (state.isAwaitingSystemAudioCaptureAuthorization) {
        out.captureSettings =
            labelledButton("", "시스템 오디오 녹음 설정 열기", "gearshape.fill",
                           SoundCommand::OpenSystemAudioCaptureSettings{}, ButtonStyle::prominent);
    }
    out.outputDetail = snapshot.audio.programAudioOutputDetailText;
    return out;
}

SpeakersPanelPresentation presentSpeakersPanel(const HostWindowSnapshot& snapshot) {
    const HostPublishedState& state = snapshot.state;
    SpeakersPanelPresentation out;
    MacSoundCardPresentation& card = out.macSound;
    card.title = {"그룹 음향", "hifispeaker.2.fill", ColourRole::primary, TextStyle::headline};
    card.layoutBadge = {snapshot.audio.programAudioLayoutTitle, "waveform", ColourRole::blue,
                        TextStyle::smallCaption, true};
    // No pause button exists while the sound is off. Both variants send the same toggle command;
    // only the label and symbol follow the paused flag, so the label names what a press will do.
    if (state.programAudioEnabled) {
        card.pause = state.programAudioPaused
                         ? labelledButton("", "그룹 재생", "play.fill",
                                          SoundCommand::ToggleProgramAudioGroupPaused{},
                                          ButtonStyle::bordered)
                         : labelledButton("", "그룹 일시 정지", "pause.fill",
                                          SoundCommand::ToggleProgramAudioGroupPaused{},
                                          ButtonStyle::bordered);
        // The optional can be dereferenced here because both branches above have just filled it.
        card.pause->accessibleDescription =
            "연결된 모든 스피커 채널의 재생 상태를 함께 변경합니다.";
    }
    card.switches = presentMacSoundSwitches(snapshot);
    card.skin = presentSkinRecommendation(snapshot);
    card.isolation = isolationLine(state);

    out.mixerHeader = presentChannelMixerHeader(snapshot);
    out.channels = presentSpeakerChannelCards(snapshot);
    // Reads the finished cards, so it must come after them. The empty state is set exactly when
    // there is no card; 220 is its minimum height.
    if (out.channels.empty()) {
        out.empty = EmptyStatePresentation{
            "준비된 스피커가 없습니다", "speaker.slash",
            "화면+스피커 또는 스피커 전용으로 연결한 기기가 여기에 표시됩니다.", 220};
    }
    out.notes = {
        {"Host 그룹 음소거·Solo는 중앙 믹서 상태입니다. iPad의 로컬 음소거는 해당 iPad에서만 "
         "적용되며 서로 덮어쓰지 않습니다.",
         "info.circle", ColourRole::secondary, TextStyle::caption},
        {"화면만·스피커만·화면+스피커 사이의 연결 용도 변경은 보안 세션을 안전 종료한 뒤 신뢰 "
         "키로 다시 연결해야 합니다.",
         "arrow.triangle.2.circlepath.circle", ColourRole::secondary, TextStyle::caption},
    };
    return out;
}

}  // namespace quorvel
