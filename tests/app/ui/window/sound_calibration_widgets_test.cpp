/*
 * Drives the sound and calibration widgets with scripted data and checks what they show, which
 * commands they send and how they are laid out. A test edits a snapshot, a presenter function
 * turns it into a presentation, and apply puts that into the widget. Input travels the other way:
 * a key press or click reaches the test's callback, which stores it in a vector, and the test
 * decides whether a new presentation follows. The stored commands add up over a test, so later
 * size checks include the earlier ones.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMenu>
#include <QTest>

#include "app/presenters/window/adaptive_grid_metrics.hpp"
#include "app/presenters/window/host_window_presenter.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/adaptive_grid_layout.hpp"
#include "app/ui/window/calibration/calibration_page.hpp"
#include "app/ui/window/calibration/calibration_pieces.hpp"
#include "app/ui/window/calibration/left_speaker_choice_block.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/command_menu_button.hpp"
#include "app/ui/window/layout_settling.hpp"
#include "app/ui/window/sound/audio_only_devices_section.hpp"
#include "app/ui/window/sound/channel_mixer_control.hpp"
#include "app/ui/window/sound/group_volume_control.hpp"
#include "app/ui/window/sound/mac_sound_switches.hpp"
#include "app/ui/window/sound/mixer_slider.hpp"
#include "app/ui/window/sound/sound_page.hpp"
#include "app/ui/window/sound/speaker_channel_card.hpp"
#include "app/ui/window/sound/speakers_panel.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"
#include "tests/app/ui/window/window_test_display.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::deviceID;

class SoundCalibrationWidgets : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built. The test bodies create
    // their widgets as locals, so this has to happen before they run.
    void SetUp() override {
        QUORVEL_REQUIRE_WINDOW_DISPLAY();
        testing::WindowTestDisplay::instance().application();
    }
};

TEST_F(SoundCalibrationWidgets, TheVolumeSliderReturnsToTheModelsValueWhenAChangeIsIgnored) {
    GroupVolumeControl control;
    std::vector<double> reported;
    double modelValue = 0.7;
    bool accepts = false;
    // Plays the model's part. While accepts is false it only records, and since no apply follows,
    // the control has to restore the slider by itself. When it is true, apply runs inside the
    // control's own callback, so the control must cope with being updated while it is still
    // reporting a change.
    control.onChange = [&](double value) {
        reported.push_back(value);
        // A model that takes the change hands the new value back at once.
        if (accepts) {
            modelValue = value;
            control.apply(presentGroupVolumeControl(modelValue, true));
        }
    };
    control.apply(presentGroupVolumeControl(modelValue, true));
    control.show();
    MixerSlider* slider = control.slider();
    // The slider counts in ten-thousandths, so 0.7 is 7000. One arrow key moves it by 100, which
    // is reported as 0.71.
    EXPECT_EQ(slider->value(), 7000);

    QTest::keyClick(slider, Qt::Key_Right);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_DOUBLE_EQ(reported[0], 0.71);
    EXPECT_EQ(slider->value(), 7000) << "the ignored change snaps back";

    accepts = true;
    // This press starts from 7000 again because the last one was undone, so the result is 7100 and
    // not 7200.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), 7100) << "the accepted change stays";
    EXPECT_DOUBLE_EQ(modelValue, 0.71);

    // The value stays at 0.71 and only the flag changes, so any movement of the slider could come
    // only from the key. The two reports expected below are the ignored press and the accepted
    // one.
    control.apply(presentGroupVolumeControl(0.71, false));
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(reported.size(), 2u) << "a disabled slider reports nothing";
    EXPECT_EQ(slider->value(), 7100);
}

TEST_F(SoundCalibrationWidgets, TheMixerStripReportsGainAndTheOppositeMute) {
    std::vector<HostWindowCommand> commands;
    ChannelMixerControl strip(
        [&](const HostWindowCommand& command) { commands.push_back(command); });
    // Only the last field differs between this apply and the one further down: false leaves the
    // mute button disabled, true enables it.
    strip.apply(presentChannelMixerControl({deviceID(2), "iPad", 0.5, true, false, false}));
    strip.show();
    EXPECT_FALSE(strip.muteButton()->isEnabled()) << "the buttons wait for the group to play";
    EXPECT_TRUE(strip.slider()->isEnabled()) << "the gain is never disabled";
    QTest::keyClick(strip.slider(), Qt::Key_Left);
    ASSERT_EQ(commands.size(), 1u);
    // std::get throws when the variant holds another alternative, so these calls also check the
    // kind of command. One step down from 5000 is 4900, reported as 0.49, and the slider is back
    // at 5000 because no apply followed.
    const auto& gain = std::get<SoundCommand::SetProgramAudioChannelGain>(
        std::get<SoundCalibrationCommand>(commands[0]));
    EXPECT_DOUBLE_EQ(gain.gain, 0.49);
    EXPECT_EQ(gain.device, deviceID(2));
    EXPECT_EQ(strip.slider()->value(), 5000);

    strip.apply(presentChannelMixerControl({deviceID(2), "iPad", 0.5, true, false, true}));
    EXPECT_EQ(strip.muteButton()->text(), QStringLiteral("그룹 음소거 해제"));
    // The text offers to lift the mute, so the click has to ask for muted = false.
    QTest::mouseClick(strip.muteButton(), Qt::LeftButton);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_FALSE(std::get<SoundCommand::SetProgramAudioChannelMuted>(
                     std::get<SoundCalibrationCommand>(commands[1]))
                     .muted);
}

// The page tests rely on the lengths of these lists: two assignments give two speaker cards, and
// two endpoint choices give two buttons before a test adds its own. An entry added here changes
// the numbers expected there.
HostWindowSnapshot busySnapshot() {
    HostWindowSnapshot snapshot;
    snapshot.state.programAudioEnabled = true;
    snapshot.state.programAudioVolume = 0.7;
    HostWindowSpeakerAssignment ipad;
    ipad.id = deviceID(1);
    ipad.deviceName = "거실 iPad";
    ipad.channelRole = SurroundChannelRole::frontLeft;
    ipad.timingDetail = "연결 · 미세 보정 +0 ms";
    // Copied once the shared fields are set, so the second assignment keeps the timing text. Its
    // id, name, output kind and role have to be replaced one by one. Being second in the list
    // makes it card(1).
    HostWindowSpeakerAssignment mac = ipad;
    mac.id = deviceID(2);
    mac.deviceName = "이 컴퓨터";
    mac.outputKind = SurroundOutputDeviceKind::macLocal;
    mac.channelRole = SurroundChannelRole::frontRight;
    snapshot.audio.programAudioSpeakerAssignments = {ipad, mac};
    snapshot.audio.programAudioChannelCount = 2;
    snapshot.audio.audioOnlyDeviceSessions = {testing::session(3, "iPhone", 2)};
    snapshot.state.pendingSpeakerIdentificationPlan = SpeakerIdentificationPlan{};
    snapshot.audio.speakerEndpointChoices = {{deviceID(1), "거실 iPad", true},
                                             {deviceID(3), "iPhone", false}};
    snapshot.state.deviceClockDiagnostics = {{deviceID(1), "거실 iPad", {}}};
    auto display = testing::display(1, "거실 iPad");
    display.mode = {2732, 2048, 2.0, 60};
    snapshot.state.connectedDisplays = {display};
    snapshot.state.calibrationProgress = HostCalibrationProgress{};
    DisplayCalibrationProposal proposal;
    proposal.referenceDisplayID = deviceID(1);
    proposal.confidence = 0.875;
    snapshot.state.calibrationProposal = proposal;
    return snapshot;
}

TEST_F(SoundCalibrationWidgets, BothPagesShowAScriptedSnapshotAndWriteNothingWhenItRepeats) {
    const HostWindowSnapshot snapshot = busySnapshot();
    HostRootViewState view;
    std::vector<HostWindowCommand> commands;
    const CommandSink sink = [&](const HostWindowCommand& command) { commands.push_back(command); };

    view.selectedWorkspace = HostWorkspace::audio;
    SoundPage sound(sink);
    sound.resize(900, 1400);
    sound.show();
    auto presentation = presentHostWindow(snapshot, view);
    sound.apply(presentation);
    // Two assignments fill indexes 0 and 1, and the first index past them has to give null.
    ASSERT_NE(sound.speakers()->card(1), nullptr);
    EXPECT_EQ(sound.speakers()->card(2), nullptr);
    EXPECT_FALSE(sound.speakers()->switches()->macSpeakerSwitch()->isEnabled());
    EXPECT_FALSE(sound.audioOnly()->isHidden());
    // Read after the first apply, because that one has to fill the widgets. The next apply gets a
    // newly built presentation, so the page can stay quiet only by comparing contents, not object
    // identity.
    std::uint64_t before = widgetWriteCount();
    sound.apply(presentHostWindow(snapshot, view));
    EXPECT_EQ(widgetWriteCount(), before) << "an unchanged snapshot writes nothing";

    // The channel cards share a row while the panel is wide enough.
    SpeakerChannelCard* first = sound.speakers()->card(0);
    SpeakerChannelCard* second = sound.speakers()->card(1);
    EXPECT_EQ(first->y(), second->y());
    // The first card covers x to x + width - 1, so this allows the cards to touch but not to
    // overlap: with x 0 and width 400, the second may start at 400.
    EXPECT_GT(second->x(), first->x() + first->width() - 1);
    EXPECT_GE(first->width(), 270);
    EXPECT_LE(first->width(), 420);

    // The menu's items are the presenter's: the computer's own card has no
    // disconnect.
    QMenu* menu = sound.speakers()->card(1)->trimMenu()->entries();
    int actions = 0;
    // A QMenu lists its separators among its actions, so they are left out of the count.
    for (QAction* action : menu->actions()) actions += action->isSeparator() ? 0 : 1;
    EXPECT_EQ(actions, 3);

    // The calibration page gets the same snapshot under another workspace, which has to be set in
    // the view before it is presented.
    view.selectedWorkspace = HostWorkspace::advanced;
    CalibrationPage calibration(sink);
    calibration.resize(900, 1800);
    calibration.show();
    calibration.apply(presentHostWindow(snapshot, view));
    EXPECT_FALSE(calibration.proposal()->isHidden());
    before = widgetWriteCount();
    calibration.apply(presentHostWindow(snapshot, view));
    EXPECT_EQ(widgetWriteCount(), before);

    QTest::mouseClick(calibration.proposal()->keepButton(), Qt::LeftButton);
    // Both pages share one sink, so a count of exactly one also shows that none of the applies
    // above sent a command.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SoundCommand::KeepExistingLayout>(
        std::get<SoundCalibrationCommand>(commands[0])));
}

TEST_F(SoundCalibrationWidgets, TheLeftDeviceChoicesFillColumnsOfAtLeast180PointsFromTheStart) {
    HostWindowSnapshot snapshot = busySnapshot();
    snapshot.audio.speakerEndpointChoices.push_back({deviceID(4), "서재 스피커", false});
    HostRootViewState view;
    view.selectedWorkspace = HostWorkspace::audio;
    SoundPage sound([](const HostWindowCommand&) {});
    sound.resize(900, 1400);
    sound.show();
    sound.apply(presentHostWindow(snapshot, view));
    // The grid's width is read below, so pending layout work has to be finished first.
    settleLayouts();
    LeftSpeakerChoiceBlock* block = sound.audioOnly()->leftSpeakerChoice();
    ASSERT_NE(block, nullptr);
    ASSERT_FALSE(block->isHidden());
    ASSERT_EQ(block->choices().size(), 3u);
    auto* grid = block->findChild<QWidget*>(QStringLiteral("host.left-speaker-choice.grid"));
    ASSERT_NE(grid, nullptr);
    auto* layout = dynamic_cast<AdaptiveGridLayout*>(grid->layout());
    ASSERT_NE(layout, nullptr);

    // Each width gives as many 180-point columns as fit, 8 points apart;
    // every button starts its cell at its own width, no wider than the cell.
    for (int width : {grid->width(), 560, 367, 200}) {
        SCOPED_TRACE(width);
        // The layout is placed directly, without resizing the window, so each width is tested
        // exactly as given. The height is the one the layout itself asks for at that width.
        layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width)));
        const auto metrics = adaptiveGridMetrics(width, 180, kUnboundedGridColumn, 8);
        EXPECT_EQ(layout->columnsFor(width), metrics.columns);
        int rowTop = 0;
        for (std::size_t i = 0; i < block->choices().size(); ++i) {
            CommandButton* button = block->choices()[i].second;
            // With three choices, 560 gives columns 0, 1, 2 in one row, while 367 gives column 0
            // three times and so three rows.
            const int column = static_cast<int>(i) % metrics.columns;
            if (column == 0 && i > 0) {
                EXPECT_GT(button->y(), rowTop) << "a new row starts below the last";
            }
            // Updated only after the check above, which needs the top of the previous row.
            if (column == 0) rowTop = button->y();
            EXPECT_EQ(button->y(), rowTop);
            EXPECT_EQ(button->x(), column * (metrics.columnWidth + 8));
            EXPECT_EQ(button->width(), std::min(button->sizeHint().width(), metrics.columnWidth));
        }
    }
    // The loop compares the layout with this same function, so fixed numbers pin the function
    // itself. Three columns need 3 * 180 + 2 * 8 = 556, which fits in 560; two need 368, one more
    // than 367.
    EXPECT_EQ(adaptiveGridMetrics(560, 180, kUnboundedGridColumn, 8).columns, 3);
    EXPECT_EQ(adaptiveGridMetrics(367, 180, kUnboundedGridColumn, 8).columns, 1);
}

// The calibration panel alone, shown, recording what its controls ask.
struct CalibrationRig {
    HostWindowSnapshot snapshot;
    HostRootViewState view{};
    std::vector<HostWindowCommand> commands;
    // The callback keeps a pointer to the rig, so the rig must stay where it was built. The page
    // is declared after commands, so the vector exists before the page and outlives it.
    CalibrationPage page{[this](const HostWindowCommand& command) { commands.push_back(command); }};

    CalibrationRig() {
        view.selectedWorkspace = HostWorkspace::advanced;
        page.resize(900, 1800);
        page.show();
        render();
    }
    // Changing the snapshot has no effect on the page until this is called.
    void render() { page.apply(presentHostWindow(snapshot, view)); }
};

TEST_F(SoundCalibrationWidgets, TheListenerRowStartsWhenTheModelCanAndStopsWhileItRuns) {
    CalibrationRig rig;
    auto& snapshot = rig.snapshot;
    auto& commands = rig.commands;
    // Fetched once and used across several renders, so the page has to update this button in place
    // and not replace it.
    CommandButton* button = rig.page.listener()->button();

    EXPECT_EQ(button->text(), QStringLiteral("내 음성으로 청취 위치"));
    EXPECT_FALSE(button->isEnabled()) << "the model cannot start it";

    snapshot.audio.canStartListenerLocalization = true;
    rig.render();
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SoundCommand::StartListenerLocalization>(
        std::get<SoundCalibrationCommand>(commands[0])));

    // Starting is ruled out here while a run is active, so the active flag alone has to keep the
    // button enabled and turn it into a stop.
    snapshot.audio.canStartListenerLocalization = false;
    snapshot.audio.hasActiveListenerLocalization = true;
    snapshot.state.listenerLocalizationStatus = "사용자 음성을 듣는 중입니다.";
    rig.render();
    EXPECT_EQ(button->text(), QStringLiteral("음성 위치 측정 중지"));
    ASSERT_TRUE(button->isEnabled()) << "a stop is always offered";
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<SoundCommand::CancelListenerLocalization>(
        std::get<SoundCalibrationCommand>(commands[1])));
}

TEST_F(SoundCalibrationWidgets, TheDisplayApprovalShowsOnlyWhileProtectedPlacesKeptThePair) {
    CalibrationRig rig;
    auto& snapshot = rig.snapshot;
    auto& commands = rig.commands;
    CalibrationPage& calibration = rig.page;
    EXPECT_TRUE(calibration.applyToDisplays()->isHidden());

    snapshot.audio.speakerDisplayPlacementDecision = true;
    rig.render();
    CommandButton* apply = calibration.applyToDisplays();
    ASSERT_FALSE(apply->isHidden());
    EXPECT_EQ(apply->text(), QStringLiteral("좌·우를 화면에도 적용"));
    EXPECT_TRUE(apply->toolTip().contains(
        QStringLiteral("기존 수동 또는 카메라 배치를 확인 후 교체합니다.")));
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_EQ(commands.size(), 1u);
    // The click has only recorded the command, so it is carried out here on a fresh view state.
    // The flag can then have been set by nothing but this command.
    HostRootViewState asked;
    performSoundCalibrationCommand(std::get<SoundCalibrationCommand>(commands[0]), asked, nullptr);
    EXPECT_TRUE(asked.isConfirmingSpeakerDisplayPlacement) << "the confirmation asks first";

    snapshot.audio.speakerDisplayPlacementDecision = false;
    rig.render();
    EXPECT_TRUE(calibration.applyToDisplays()->isHidden());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
