/*
 * Checks the sound page from its number formatting up to its commands. The middle tests feed a
 * HostWindowSnapshot to the presenters and compare the values that come back, including the
 * commands attached to buttons. The last test sends commands through performWindowCommand to
 * recording fakes and checks where they end up: some change only the HostRootViewState, others
 * call the sound part of the window's actions. Small helpers build speaker assignments and unwrap
 * the nested command variants.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/presenters/window/host_window_command.hpp"
#include "app/presenters/window/sound/sound_page_presenter.hpp"
#include "app/presenters/window/sound_calibration_actions.hpp"
#include "app/presenters/window/ui_number_format.hpp"
#include "tests/app/presenters/window/fake_window_actions.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::deviceID;

// Builds one speaker assignment whose id depends only on n, so the same number gives the same
// device across a test. By default it is a remote iPad without a role, the case in which a card
// shows a stereo label instead of a role picker. Fields not set here keep their defaults, and a
// test that needs another recovery phase sets it on the returned value.
HostWindowSpeakerAssignment channel(
    int n, std::string name, SurroundOutputDeviceKind kind = SurroundOutputDeviceKind::iPadRemote,
    std::optional<SurroundChannelRole> role = std::nullopt) {
    HostWindowSpeakerAssignment out;
    out.id = deviceID(n);
    out.deviceName = std::move(name);
    out.outputKind = kind;
    out.channelRole = role;
    out.timingDetail = "연결 · 미세 보정 +0 ms · 거리 미입력 · 출력 보정 +0.0 ms · 예약 +0.0 ms";
    return out;
}

// Looks through two layers of variant: the window command must hold a SoundCalibrationCommand, and
// that must hold a C. If either layer holds something else the result is null, so tests assert on
// the pointer before reading it. It points into the argument and is valid only as long as that
// command lives unchanged.
template <class C>
const C* soundCommand(const HostWindowCommand& command) {
    const auto* sound = std::get_if<SoundCalibrationCommand>(&command);
    return sound ? std::get_if<C>(sound) : nullptr;
}
// The same lookup for a command that may be absent. An empty optional also gives null, so a null
// result does not tell a missing command from one of another kind.
template <class C>
const C* soundCommand(const std::optional<HostWindowCommand>& command) {
    return command ? soundCommand<C>(*command) : nullptr;
}

TEST(UiNumberFormat, PercentagesRoundHalfAwayFromZeroAndNeverCastANonFiniteValue) {
    struct Case {
        double value;
        std::int64_t percent;
        std::string text;
        std::string signedText;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 0.125 is exact in binary and gives exactly 12.5, a true tie, so it must become 13, and
    // -0.125 must become -13. 0.7049 gives 70.49 and rounds down to 70. The plus sign depends on
    // the rounded number: 0.004 becomes 0 and is shown without a sign. 1e300 is finite, but its
    // percentage does not fit std::int64_t, where the conversion would be undefined, so it yields
    // 0 like NaN and the infinities.
    const Case cases[] = {
        {0.125, 13, "13%", "+13%"},    {0.7049, 70, "70%", "+70%"}, {0, 0, "0%", "0%"},
        {1, 100, "100%", "+100%"},     {0.05, 5, "5%", "+5%"},      {-0.1, -10, "-10%", "-10%"},
        {-0.125, -13, "-13%", "-13%"}, {0.004, 0, "0%", "0%"},      {nan, 0, "0%", "0%"},
        {inf, 0, "0%", "0%"},          {-inf, 0, "0%", "0%"},       {1e300, 0, "0%", "0%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uiPercent(c.value), c.percent) << c.value;
        EXPECT_EQ(percentText(c.value), c.text) << c.value;
        EXPECT_EQ(signedPercentText(c.value), c.signedText) << c.value;
    }
    EXPECT_EQ(spokenPercentText(0.7), "70퍼센트");
    // The separator is the multiplication sign, not the letter x.
    EXPECT_EQ(sizeText(2732, 2048), "2732\u00D72048");
    EXPECT_EQ(integerText(-1234567), "-1234567") << "no grouping, whatever the locale";
}

TEST(GroupVolumeControl, ShowsTheStateItIsGivenEvenWhenDisabled) {
    // The second argument only disables the control. The volume must still read 13%, both on
    // screen and in the spoken form.
    const auto shown = presentGroupVolumeControl(0.125, false);
    EXPECT_EQ(shown.percentText, "13%");
    EXPECT_EQ(shown.accessibleValue, "13퍼센트");
    EXPECT_FALSE(shown.enabled);
    EXPECT_EQ(presentGroupVolumeControl(0.7, true).percentText, "70%");
    // The slider counts in steps of a ten-thousandth, finer than the percentage: 0.7049 keeps
    // position 7049 although its text rounds to 70%. NaN falls to 0 and a value of 3 is held at
    // the top step, so the slider gets a usable position for odd input too.
    EXPECT_EQ(mixerSliderPosition(0.7049), 7049);
    EXPECT_EQ(mixerSliderPosition(std::nan("")), 0);
    EXPECT_EQ(mixerSliderPosition(3), kMixerSliderSteps);
    EXPECT_DOUBLE_EQ(mixerSliderValue(5000), 0.5);
}

TEST(ChannelMixerControl, MuteAndSoloAskForTheOppositeAndWorkOnlyWhileTheGroupPlays) {
    struct Case {
        bool muted, soloed, active;
        std::string muteText, muteSymbol, soloSymbol;
        std::optional<ColourRole> muteTint, soloTint;
    };
    // A tint marks an active state only: orange for muted, blue for soloed and none otherwise. The
    // third row has the group stopped, where both buttons are disabled but keep their normal text
    // and symbols.
    const Case cases[] = {
        {true, false, true, "그룹 음소거 해제", "speaker.slash.fill", "headphones.circle",
         ColourRole::orange, std::nullopt},
        {false, true, true, "그룹 음소거", "speaker.wave.2", "headphones.circle.fill", std::nullopt,
         ColourRole::blue},
        {false, false, false, "그룹 음소거", "speaker.wave.2", "headphones.circle", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The initializer is positional and ends in three adjacent bools: muted, soloed, active.
        // Swapping two of them would still compile, so keep the order in step with the type.
        const auto shown =
            presentChannelMixerControl({deviceID(1), "iPad", 0.5, c.muted, c.soloed, c.active});
        EXPECT_EQ(shown.mute.text, c.muteText);
        EXPECT_EQ(shown.mute.symbol, c.muteSymbol);
        EXPECT_EQ(shown.solo.symbol, c.soloSymbol);
        EXPECT_EQ(shown.muteTint, c.muteTint);
        EXPECT_EQ(shown.soloTint, c.soloTint);
        EXPECT_EQ(shown.mute.enabled, c.active);
        EXPECT_EQ(shown.solo.enabled, c.active);
        EXPECT_EQ(shown.mute.accessibleName, "iPad Host 그룹 음소거");
        EXPECT_EQ(shown.muteAccessibleValue, c.muted ? "켜짐" : "꺼짐");
        EXPECT_EQ(shown.gainAccessibleName, "iPad 채널 gain");
        const auto* mute =
            soundCommand<SoundCommand::SetProgramAudioChannelMuted>(shown.mute.command);
        ASSERT_NE(mute, nullptr);
        // The command carries the state wanted, the opposite of the one shown, rather than a bare
        // toggle. A muted channel asks for false. This is checked for the inactive row as well,
        // where the button is disabled but still has its command.
        EXPECT_EQ(mute->muted, !c.muted);
        const auto* solo =
            soundCommand<SoundCommand::SetProgramAudioChannelSoloed>(shown.solo.command);
        ASSERT_NE(solo, nullptr);
        EXPECT_EQ(solo->soloed, !c.soloed);
    }
}

TEST(SpeakersPanel, TheSwitchAndTheStatusLineFollowTheSoundAndItsRefusal) {
    struct Case {
        const char* what;
        bool on;
        std::optional<std::string> reason;
        bool switchEnabled;
        std::string statusSymbol;
        ColourRole statusColour;
        std::string statusText;
    };
    // A reason blocks the switch only while the sound is off. In the third row the sound is on and
    // a reason is present, and the switch must stay enabled, or the user could not turn the sound
    // off.
    const Case cases[] = {
        {"refused", false, "오디오 역할로 준비된 iPhone/iPad가 있어야 합니다.", false,
         "info.circle", ColourRole::orange, "REASON"},
        {"off", false, std::nullopt, true, "info.circle", ColourRole::secondary, "HELP"},
        {"on, a reason does not disable turning off", true, "busy", true, "lock.shield.fill",
         ColourRole::secondary, "PLAYING"},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot snapshot;
        snapshot.state.programAudioEnabled = c.on;
        snapshot.state.programAudioStatus = "PLAYING";
        snapshot.audio.programAudioUnavailableReason = c.reason;
        // Stands in for the model, which supplies the help text ready made. The first row expects
        // REASON and not its own Korean sentence, so the presenter must take its text from here
        // and use the reason itself only to disable the switch and colour the line.
        snapshot.audio.programAudioToggleHelpText = c.reason && !c.on ? "REASON" : "HELP";
        const auto panel = presentSpeakersPanel(snapshot);
        const auto& switches = panel.macSound.switches;
        EXPECT_EQ(switches.soundSwitch.enabled, c.switchEnabled) << c.what;
        EXPECT_EQ(switches.soundSwitch.checked, c.on) << c.what;
        EXPECT_EQ(switches.status.symbol, c.statusSymbol) << c.what;
        EXPECT_EQ(switches.status.colour, c.statusColour) << c.what;
        EXPECT_EQ(switches.status.text, c.statusText) << c.what;
        // The computer's own speaker can be switched only while the sound is off; the volume and
        // the pause button work the other way round and need it on.
        EXPECT_EQ(switches.macSpeakerSwitch.enabled, !c.on) << c.what;
        EXPECT_EQ(switches.volume.enabled, c.on) << c.what;
        EXPECT_EQ(panel.macSound.pause.has_value(), c.on) << c.what;
    }
}

TEST(SpeakersPanel, PauseLabelSwitchOffCommandAndEmptyState) {
    HostWindowSnapshot snapshot;
    snapshot.state.programAudioEnabled = true;
    snapshot.state.programAudioPaused = true;
    auto panel = presentSpeakersPanel(snapshot);
    // Stops the test before the optional is dereferenced in the next lines.
    ASSERT_TRUE(panel.macSound.pause);
    EXPECT_EQ(panel.macSound.pause->text, "그룹 재생");
    EXPECT_EQ(panel.macSound.pause->symbol, "play.fill");
    // This pointer refers to a command inside panel, which is assigned a new value further down,
    // so it must not be used after that.
    const auto* off =
        soundCommand<SoundCommand::SetMacSoundEnabled>(panel.macSound.switches.soundSwitch.whenOff);
    ASSERT_NE(off, nullptr);
    EXPECT_FALSE(off->enabled);
    ASSERT_TRUE(panel.empty);
    EXPECT_EQ(panel.empty->title, "준비된 스피커가 없습니다");
    EXPECT_EQ(panel.notes.size(), 2u) << "the notes follow the empty state";

    // A single assignment is enough to replace the empty state with a list of channels.
    snapshot.audio.programAudioSpeakerAssignments = {channel(1, "iPad")};
    panel = presentSpeakersPanel(snapshot);
    EXPECT_FALSE(panel.empty);
    EXPECT_EQ(panel.channels.size(), 1u);
}

TEST(SpeakersPanel, TheIsolationLineFollowsBothFlags) {
    struct Case {
        bool silenced, included;
        std::string text;
        ColourRole colour;
    };
    // The two flags act separately: silenced decides the colour and whether the line describes
    // isolation under way or still to come, while included decides what it says about the
    // computer's own speaker.
    const Case cases[] = {
        {true, true, "컴퓨터 원본 앱 소리 격리 중 · 본체 서라운드 채널만 예약 재생",
         ColourRole::green},
        {true, false, "컴퓨터 원본 앱 소리 격리 중 · iPad 이중 출력과 에코 방지",
         ColourRole::green},
        {false, true, "재생 시 원본 앱 소리를 격리한 뒤 이 컴퓨터를 독립 채널로 추가합니다.",
         ColourRole::secondary},
        {false, false, "원격 재생이 시작되면 캡처를 유지한 채 컴퓨터 원본 앱 소리만 격리합니다.",
         ColourRole::secondary},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot snapshot;
        snapshot.state.isMacOriginalOutputSilenced = c.silenced;
        snapshot.state.includesMacLocalSpeaker = c.included;
        const auto line = presentSpeakersPanel(snapshot).macSound.isolation;
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.colour, c.colour);
    }
}

TEST(SpeakersPanel, TheSkinBlockNeedsTwoSpeakersToApply) {
    HostWindowSnapshot snapshot;
    snapshot.state.programAudioAutoSkinStatus = "STATUS";
    auto skin = presentSpeakersPanel(snapshot).macSound.skin;
    // Without a recommended skin there is neither a title nor a button, but the status and the
    // caption are still shown.
    EXPECT_FALSE(skin.recommendationTitle);
    EXPECT_FALSE(skin.apply);
    EXPECT_EQ(skin.status, "STATUS");
    EXPECT_FALSE(skin.caption.empty());

    snapshot.audio.recommendedSpeakerSkinTitle = "Black Ebony";
    // The button exists as soon as there is a recommendation, yet one receiver is too few to apply
    // it. Two receivers, set below, enable it.
    snapshot.audio.speakerSkinGroupReceiverCount = 1;
    skin = presentSpeakersPanel(snapshot).macSound.skin;
    EXPECT_EQ(skin.recommendationTitle, "추천 · Black Ebony");
    ASSERT_TRUE(skin.apply);
    EXPECT_FALSE(skin.apply->enabled);
    EXPECT_EQ(skin.apply->objectName, "host.audio.skin-recommendation.apply");
    snapshot.audio.speakerSkinGroupReceiverCount = 2;
    EXPECT_TRUE(presentSpeakersPanel(snapshot).macSound.skin.apply->enabled);
}

TEST(SpeakerChannelCards, TheStereoLabelOfAChannelWithoutARole) {
    struct Case {
        int count;
        bool included, confirmed;
        std::string label;
    };
    // The "동일 Stereo" label needs three things at once: more than one channel, the computer's
    // speaker left out and left and right not confirmed. The third and fourth rows each change one
    // of the flags at a count of two and fall back to "기기 내 Stereo".
    const Case cases[] = {
        {1, false, false, "기기 내 Stereo"}, {2, false, false, "동일 Stereo"},
        {2, false, true, "기기 내 Stereo"},  {2, true, false, "기기 내 Stereo"},
        {3, false, false, "동일 Stereo"},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot snapshot;
        snapshot.state.includesMacLocalSpeaker = c.included;
        // The count is set apart from the list, which holds one assignment in every round. The
        // label must follow this field and not the length of the list.
        snapshot.audio.programAudioChannelCount = c.count;
        snapshot.audio.isSpeakerLeftRightConfirmed = c.confirmed;
        snapshot.audio.programAudioSpeakerAssignments = {channel(1, "iPad")};
        const auto cards = presentSpeakerChannelCards(snapshot);
        ASSERT_EQ(cards.size(), 1u);
        ASSERT_TRUE(cards[0].stereoLabel);
        EXPECT_EQ(cards[0].stereoLabel->text, c.label) << c.count << c.included << c.confirmed;
        EXPECT_FALSE(cards[0].rolePicker);
    }
}

TEST(SpeakerChannelCards, TheRolePickerOffersTheRolesOfTheChannelCount) {
    struct Case {
        int count;
        std::vector<std::string> titles;
    };
    // The order of the titles is part of the contract, since the selection is an index into them.
    // Six channels have no set of roles: the picker is still there, but without options.
    const Case cases[] = {
        {2, {"Front Left", "Front Right"}},
        {3, {"Front Left", "Center", "Front Right"}},
        {4, {"Front Left", "Front Right", "Surround Left", "Surround Right"}},
        {5, {"Front Left", "Center", "Front Right", "Surround Left", "Surround Right"}},
        {6, {}},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot snapshot;
        snapshot.audio.programAudioChannelCount = c.count;
        snapshot.audio.programAudioSpeakerAssignments = {channel(
            1, "iPad", SurroundOutputDeviceKind::iPadRemote, SurroundChannelRole::frontRight)};
        const auto cards = presentSpeakerChannelCards(snapshot);
        ASSERT_TRUE(cards[0].rolePicker);
        std::vector<std::string> titles;
        for (const auto& option : cards[0].rolePicker->options) titles.push_back(option.title);
        EXPECT_EQ(titles, c.titles) << c.count;
        EXPECT_EQ(cards[0].rolePicker->label, "iPad 채널 역할");
        // The same role sits at different positions: Front Right is index 2 with three channels
        // and index 1 with four. Reading the title back through the selected index proves that the
        // role is looked up in the current list. With no options there is nothing to index, so
        // that round is skipped.
        if (!c.titles.empty()) {
            ASSERT_TRUE(cards[0].rolePicker->selected);
            EXPECT_EQ(titles[*cards[0].rolePicker->selected], "Front Right");
        }
    }
}

TEST(SpeakerChannelCards, TheComputersOwnChannelAndAMissingSpeaker) {
    HostWindowSnapshot snapshot;
    snapshot.state.programAudioEnabled = true;
    // One card is a remote speaker that has gone missing, the other the computer itself, so both
    // kinds go through the same call and can be compared side by side.
    auto missing = channel(1, "iPad");
    missing.recoveryPhase = SurroundSpeakerRecoveryPhase::missing;
    snapshot.audio.programAudioSpeakerAssignments = {
        missing, channel(2, "이 컴퓨터", SurroundOutputDeviceKind::macLocal,
                         SurroundChannelRole::frontLeft)};
    snapshot.audio.programAudioChannelCount = 2;
    const auto cards = presentSpeakerChannelCards(snapshot);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].symbol.symbol, "hifispeaker.fill");
    EXPECT_EQ(cards[0].symbol.colour, ColourRole::orange);
    ASSERT_TRUE(cards[0].selectDevice);
    // For a remote speaker the last menu entry is the disconnect, set off by a divider from the
    // entries before it. Its command only requests the disconnect.
    EXPECT_EQ(cards[0].trimMenu.items.back().text, "안전하게 연결 종료…");
    EXPECT_TRUE(cards[0].trimMenu.items.back().dividerBefore);
    EXPECT_NE(soundCommand<SoundCommand::RequestControlCenterDisconnect>(
                  cards[0].trimMenu.items.back().command),
              nullptr);

    EXPECT_EQ(cards[1].symbol.symbol, "macmini.fill");
    EXPECT_EQ(cards[1].symbol.colour, ColourRole::blue);
    // The computer's own channel is no separate device: it has no button to select one, and a
    // local output label is shown instead.
    EXPECT_FALSE(cards[1].selectDevice);
    ASSERT_TRUE(cards[1].localOutput);
    EXPECT_EQ(cards[1].localOutput->text, "컴퓨터 로컬 출력");
    // Exactly three entries, the last of them the 5 ms delay, so this menu ends without a
    // disconnect. The size is asserted first because the lines below index up to 2.
    ASSERT_EQ(cards[1].trimMenu.items.size(), 3u);
    EXPECT_EQ(cards[1].trimMenu.items[0].text, "5ms 빠르게");
    EXPECT_EQ(cards[1].trimMenu.items[2].text, "5ms 늦게");
    ASSERT_TRUE(cards[1].rolePicker);
    EXPECT_FALSE(cards[1].rolePicker->enabled) << "roles change only while the sound is off";
    // Muting stays possible while the sound plays, unlike the change of role just above.
    EXPECT_TRUE(cards[1].mixer.mute.enabled);
}

TEST(ChannelMixerHeader, ClearSoloOnlyWhileSomeChannelIsSoloed) {
    HostWindowSnapshot snapshot;
    auto header = presentChannelMixerHeader(snapshot);
    EXPECT_FALSE(header.clearSolo);
    EXPECT_FALSE(header.caution);
    // Whether the clear button exists depends on a channel being soloed; whether it can be pressed
    // depends on the sound being on. The steps below change one of them at a time.
    snapshot.audio.isAnyProgramAudioChannelSoloed = true;
    header = presentChannelMixerHeader(snapshot);
    ASSERT_TRUE(header.clearSolo);
    EXPECT_FALSE(header.clearSolo->enabled) << "disabled while the sound is off";
    snapshot.state.programAudioEnabled = true;
    header = presentChannelMixerHeader(snapshot);
    EXPECT_TRUE(header.clearSolo->enabled);
    ASSERT_TRUE(header.caution);
    EXPECT_EQ(header.caution->text, "안전한 역할 변경은 음향을 끈 뒤 가능");
}

TEST(AudioOnlyDevices, RowsPulseAndTheTestCard) {
    HostWindowSnapshot snapshot;
    EXPECT_FALSE(presentAudioOnlyDevices(snapshot)) << "absent without a speaker-only session";
    // A failed session still gets its row, in red and with the failure in its detail, and it can
    // still be disconnected.
    auto failed = testing::session(1, "iPhone", 2);
    failed.phase = DeviceSessionConnectionPhase::failed;
    snapshot.audio.audioOnlyDeviceSessions = {failed};
    auto section = presentAudioOnlyDevices(snapshot);
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->pulse) << "the pulse while no display is connected";
    ASSERT_EQ(section->rows.size(), 1u);
    EXPECT_EQ(section->rows[0].phaseColour, ColourRole::red);
    EXPECT_EQ(section->rows[0].detail, "스피커만 · 연결 준비 실패");
    EXPECT_NE(
        soundCommand<SoundCommand::RequestAudioOnlyDisconnect>(section->rows[0].disconnect.command),
        nullptr);
    // A connected display takes away only the pulse. The section stays, because the speaker-only
    // session is still there.
    snapshot.state.connectedDisplays = {testing::display(2, "iPad")};
    section = presentAudioOnlyDevices(snapshot);
    EXPECT_FALSE(section->pulse);
    EXPECT_EQ(section->stereoTest.testButton.text, "스피커 좌·우 확인");
    EXPECT_EQ(section->stereoTest.testButton.style, ButtonStyle::prominent);
}

// Hands out its own recorder as the sound part. Sound calls land in sound.calls and other window
// operations in the inherited calls, which lets a test show that a command did not go to the wrong
// side.
struct WindowActionsWithSound : testing::FakeWindowActions {
    testing::RecordingSoundActions sound;
    SoundCalibrationActions* soundCalibration() override { return &sound; }
};

// A window whose sound part is null, to check that sound commands are then dropped instead of
// being called through the pointer.
struct WindowActionsWithoutSound : testing::FakeWindowActions {
    SoundCalibrationActions* soundCalibration() override { return nullptr; }
};

TEST(SoundCommands, ViewStateChangesAndModelCallsReachTheirPlace) {
    HostRootViewState viewState;
    // Starts on a page other than the overview, so that the change of page made by the first
    // command can be seen.
    viewState.controlCenterPage = HostControlCenterPage::audio;
    WindowActionsWithSound actions;
    testing::ScriptedSavePaths savePaths;
    // Captures by reference and passes the same view state each time, so the effects of successive
    // commands add up and can be read from viewState afterwards.
    const auto perform = [&](const HostWindowCommand& command) {
        performWindowCommand(command, {viewState, actions.window, actions, savePaths});
    };
    perform(DeviceControlCommand{
        DeviceControl::SelectControlNode{deviceID(3), HostControlCenterPage::overview}});
    EXPECT_EQ(viewState.selectedControlNodeID, deviceID(3));
    EXPECT_EQ(viewState.controlCenterPage, HostControlCenterPage::overview);
    // Request commands only note in the view state that a confirmation is wanted. They leave no
    // entry in the list of calls compared below, so nothing is started or disconnected before the
    // user confirms.
    perform(SoundCommand::RequestStereoTest{});
    EXPECT_TRUE(viewState.isConfirmingStereoTest);
    perform(SoundCommand::RequestControlCenterDisconnect{deviceID(4)});
    EXPECT_EQ(viewState.controlCenterDisconnectID, deviceID(4));
    perform(SoundCommand::SetMacSoundEnabled{true});
    perform(SoundCommand::SetMacSoundEnabled{false});
    perform(SoundCommand::RelistenSpeakerTest{true});
    perform(SoundCommand::CancelSpeakerTest{});
    perform(SoundCommand::StartRoomAcousticMeasurement{});
    // With an id the approval concerns that device. The rejection below has none, which the
    // recorder writes down as all.
    perform(SoundCommand::ApproveRoomCorrection{deviceID(5)});
    perform(SoundCommand::RejectRoomCorrection{});
    perform(SoundCommand::StopRoomAcousticMeasurement{});
    perform(SoundCommand::SetAutomaticAmbienceAdaptiveEnabled{true});
    // Nine commands, nine entries, in the order sent. Comparing the whole list also catches an
    // extra or repeated call. One command type can lead to two different calls: SetMacSoundEnabled
    // starts the group for true and switches the sound off for false.
    EXPECT_EQ(actions.sound.calls,
              (std::vector<std::string>{
                  "startProgramAudioGroup", "switchProgramAudioOff", "relistenSpeakerTest swapped",
                  "cancelSpeakerTest 스테레오 스피커 시험을 중지했습니다.",
                  "startRoomAcousticMeasurement",
                  "approveRoomCorrection " + deviceID(5).description(), "rejectRoomCorrection all",
                  "stopRoomAcousticMeasurement 룸 측정을 안전하게 중지했습니다.",
                  "setAutomaticAmbienceAdaptiveEnabled on"}));
    EXPECT_TRUE(actions.calls.empty()) << "nothing reaches the window's other operations";

    // A window without the sound part still takes the view-state commands,
    // and nothing else.
    WindowActionsWithoutSound plain;
    HostRootViewState other;
    // This needs only the view state, so it must work although soundCalibration() returns null.
    performWindowCommand(SoundCommand::RequestSynchronizedPulse{},
                         {other, plain.window, plain, savePaths});
    EXPECT_TRUE(other.isConfirmingSynchronizedPulseTest);
    performWindowCommand(SoundCommand::SetMacSoundEnabled{true},
                         {other, plain.window, plain, savePaths});
    performWindowCommand(SoundCommand::ApproveRoomCorrection{},
                         {other, plain.window, plain, savePaths});
    // The two commands before this needed the sound part. They must not be diverted to the
    // window's other operations either, so the inherited list has to stay empty.
    EXPECT_TRUE(plain.calls.empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
