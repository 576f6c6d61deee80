/*
 * Drives the device parts of the window (home page, control center sheet, display cards, sound
 * panel and head pointer section) against a scripted model. A test edits `actions.window`, the
 * snapshot, and calls `render()` or switches the page to bring it to the widgets. Clicks and keys
 * travel the other way: they change `window->viewState()` or add a line to `actions.calls`. The
 * scripted model does not act on these calls, so a widget keeps its old value until the test
 * itself edits the snapshot, which is how refused requests are played.
 */
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "app/ui/window/advanced/head_pointer_section.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/command_menu_button.hpp"
#include "app/ui/window/command_picker.hpp"
#include "app/ui/window/command_toggle.hpp"
#include "app/ui/window/control_center/control_center_sheet.hpp"
#include "app/ui/window/displays/display_device_card.hpp"
#include "app/ui/window/displays/display_device_cards_section.hpp"
#include "app/ui/window/home/connected_device_card.hpp"
#include "app/ui/window/home/connected_devices_section.hpp"
#include "app/ui/window/sheet_host.hpp"
#include "app/ui/window/sound/mac_sound_switches.hpp"
#include "app/ui/window/sound/sound_page.hpp"
#include "app/ui/window/sound/speakers_panel.hpp"
#include "tests/app/ui/hangul_guard.hpp"
#include "tests/app/ui/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::WindowTest;

// Gives the node the same active and ready roles, so none of its roles is still being prepared. A
// presentation mode is set only when the display role is among them.
ControlCenterNodeSummary readyNode(int n, std::string name, DeviceSessionRoles roles) {
    auto out = testing::node(n, std::move(name));
    out.activeRoles = roles;
    out.readyRoles = roles;
    out.sessionPhase = DeviceSessionConnectionPhase::ready;
    if (roles.contains(DeviceSessionRoles::display)) {
        out.presentationMode = DisplayPresentationMode::extended;
    }
    return out;
}

// Two receivers: a display and a speaker.
void twoReceivers(HostWindowSnapshot& s) {
    // The display entry below uses the same device number as the first node, so both describe one
    // device; the speaker has no display entry.
    s.controlCenterNodes = {readyNode(1, "거실 iPad", DeviceSessionRoles::display),
                            readyNode(2, "주방 스피커", DeviceSessionRoles::audio)};
    s.state.connectedDisplays = {testing::display(1, "거실 iPad")};
    // The session count is a field of its own and does not follow the node list, so a test that
    // removes a node and then reads the count has to change both.
    s.mediaSessionCount = 2;
    s.receiverLimitSummary = "우선 지원·검증 · 최대 2대";
}

TEST_F(WindowTest, TheHomePageShowsTheScriptedDevicesAndWritesNothingWhenUnchanged) {
    auto* devices = find<ConnectedDevicesSection>("host.control-center.devices");
    ASSERT_NE(devices, nullptr);
    // `isHidden()` reads the widget's own flag, so the answer does not depend on whether its
    // parents are on the screen.
    EXPECT_FALSE(devices->placeholder()->isHidden());
    EXPECT_TRUE(find<QWidget>("host.recovery")->isHidden());

    twoReceivers(actions.window);
    render();
    EXPECT_TRUE(devices->placeholder()->isHidden());
    ASSERT_EQ(devices->cards().size(), 2u);
    EXPECT_EQ(devices->count()->text(), QStringLiteral("2대"));
    EXPECT_FALSE(find<QWidget>("host.recovery")->isHidden());
    auto* count = find<QWidget>("host.control-center.count");
    ASSERT_NE(count, nullptr);
    // The first number comes from `mediaSessionCount`: with the count at 2 it reads 2/2, and a
    // later test that sets it to 1 reads 1/2.
    EXPECT_EQ(count->accessibleName(), QStringLiteral("2/2대 연결, 우선 지원·검증 · 최대 2대"));

    // Sampled after the first render has written its changes. Two more renders of the same
    // snapshot have to leave the counter exactly where it was, so a widget that rewrites an equal
    // value fails here.
    const auto before = widgetWriteCount();
    render();
    render();
    EXPECT_EQ(widgetWriteCount(), before);

    // The header button makes the device the target; the card shows it.
    auto* second = devices->cards()[1];
    // Cards follow the order of the nodes, so index 1 is the speaker with device number 2. Both
    // cards are checked afterwards, since choosing one must not leave the other marked.
    QTest::mouseClick(second->selectButton(), Qt::LeftButton);
    EXPECT_EQ(window->viewState().selectedControlNodeID, testing::deviceID(2));
    EXPECT_TRUE(devices->cards()[1]->shown().selected);
    EXPECT_FALSE(devices->cards()[0]->shown().selected);
}

TEST_F(WindowTest, TheModeSwitchAsksTheModelAndSnapsBackWhenRefused) {
    twoReceivers(actions.window);
    render();
    const auto id = testing::deviceID(1);
    // The switch's buttons are found by the device's identifier in lower case plus the position of
    // the choice: ".0" for display only, ".1" for speaker only.
    const QString name = QStringLiteral("host.control-center.session-mode.") +
                         QString::fromStdString(id.rawValue.lowercasedString());
    auto* speakerOnly = find<QToolButton>(name + QStringLiteral(".1"));
    auto* displayOnly = find<QToolButton>(name + QStringLiteral(".0"));
    ASSERT_TRUE(speakerOnly && displayOnly);
    EXPECT_TRUE(displayOnly->isChecked());
    // A checkable button flips itself when clicked. The snapshot still has the display role, so
    // the window has to put the mark back on the first choice after passing the request on.
    QTest::mouseClick(speakerOnly, Qt::LeftButton);
    EXPECT_EQ(actions.calls.back(), "changeSessionMode " + id.description() + " audioOnly");
    EXPECT_TRUE(displayOnly->isChecked()) << "the roles did not change";
    EXPECT_FALSE(speakerOnly->isChecked());

    // While the change runs the progress line replaces the switch.
    actions.window.state.sessionModeChangeReceiverIDs = {id};
    render();
    auto* devices = find<ConnectedDevicesSection>("host.control-center.devices");
    EXPECT_TRUE(devices->cards()[0]->modePicker()->isHidden());
    EXPECT_FALSE(devices->cards()[0]->progressRow()->isHidden());
}

TEST_F(WindowTest, TheControlCenterOpensOnItsOverviewSwitchesPagesAndClosesOnReturn) {
    twoReceivers(actions.window);
    render();
    auto* open = find<CommandButton>("host.control-center.open");
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    // The cast gives null both when no sheet is open and when another kind of sheet is, so the
    // next line covers both cases.
    auto* sheet = dynamic_cast<ControlCenterSheet*>(window->sheets().current());
    ASSERT_NE(sheet, nullptr);
    EXPECT_GE(sheet->width(), 820);
    EXPECT_GE(sheet->height(), 600);
    // On the overview page the quick switch and the connected devices show while the display cards
    // stay hidden; the page button below swaps the devices for the display cards.
    EXPECT_FALSE(sheet->quickSwitchingPanel()->isHidden());
    EXPECT_FALSE(sheet->connectedDevices()->isHidden());
    EXPECT_TRUE(sheet->displayCards()->isHidden());
    EXPECT_EQ(sheet->count()->text(), QStringLiteral("연결 2/2"));

    auto* displays = sheet->findChild<QToolButton*>(QStringLiteral("host.control-center.page.1"));
    ASSERT_NE(displays, nullptr);
    QTest::mouseClick(displays, Qt::LeftButton);
    EXPECT_EQ(window->viewState().controlCenterPage, HostControlCenterPage::displays);
    EXPECT_TRUE(sheet->connectedDevices()->isHidden());
    EXPECT_FALSE(sheet->displayCards()->isHidden());
    ASSERT_EQ(sheet->displayCards()->cards().size(), 1u);

    // A device that leaves while the sheet shows loses its selection.
    window->updateViewState(
        [](HostRootViewState& v) { v.selectedControlNodeID = testing::deviceID(2); });
    actions.window.controlCenterNodes.pop_back();
    render();
    // The render itself drops the selection; nothing was clicked, and keeping it would leave later
    // commands aimed at a device that is gone.
    EXPECT_EQ(window->viewState().selectedControlNodeID, std::nullopt);

    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_FALSE(window->viewState().isShowingControlCenter);
    EXPECT_EQ(window->sheets().current(), nullptr);
    // Closing the sheet keeps the page last chosen in the view state.
    EXPECT_EQ(window->viewState().controlCenterPage, HostControlCenterPage::displays);
}

// What changed while a page was hidden shows at once when it is shown: the
// control center's pages and the workspaces' pages alike.
TEST_F(WindowTest, APageShownAgainShowsWhatChangedWhileItWasHidden) {
    twoReceivers(actions.window);
    render();
    window->perform(WindowCommand::ShowControlCenter{HostControlCenterPage::overview});
    auto* sheet = dynamic_cast<ControlCenterSheet*>(window->sheets().current());
    ASSERT_NE(sheet, nullptr);
    // The point of the test depends on this: the display cards have to be hidden while their data
    // changes.
    ASSERT_TRUE(sheet->displayCards()->isHidden());

    // The displays page is hidden while its display is renamed.
    actions.window.state.connectedDisplays[0].name = "서재 iPad";
    render();
    // No render follows the page change, so showing the page has to bring the new name by itself.
    // The sheet is already open and is the same object as before.
    window->perform(WindowCommand::ShowControlCenter{HostControlCenterPage::displays});
    ASSERT_FALSE(sheet->displayCards()->isHidden());
    ASSERT_EQ(sheet->displayCards()->cards().size(), 1u);
    EXPECT_EQ(sheet->displayCards()->cards()[0]->name()->text(), QStringLiteral("서재 iPad"));

    // The overview's devices are hidden while a node is renamed and one leaves.
    actions.window.controlCenterNodes[0].name = "안방 iPad";
    actions.window.controlCenterNodes.pop_back();
    actions.window.mediaSessionCount = 1;
    render();
    window->perform(WindowCommand::ShowControlCenter{HostControlCenterPage::overview});
    ASSERT_FALSE(sheet->connectedDevices()->isHidden());
    // Read after the page is shown again, because cards fetched earlier might belong to a device
    // that has left.
    const auto cards = sheet->connectedDevices()->cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_FALSE(cards[0]->isHidden());
    EXPECT_EQ(cards[0]->name()->text(), QStringLiteral("안방 iPad"));
    EXPECT_EQ(sheet->count()->text(), QStringLiteral("연결 1/2"));
    window->perform(WindowCommand::DismissSheet{HostSheetID::controlCenter});
    settle();

    // The home page is not shown while the status line changes.
    window->perform(WindowCommand::SelectWorkspace{HostWorkspace::connect});
    settle();
    // `find` gives nothing for the label while another workspace is selected, so it is looked up
    // anew after the return to the overview.
    ASSERT_EQ(find<QLabel>("host.main.status-message"), nullptr);
    actions.window.state.statusMessage = "거실 iPad에 연결했습니다.";
    render();
    window->perform(WindowCommand::SelectWorkspace{HostWorkspace::overview});
    settle();
    auto* status = find<QLabel>("host.main.status-message");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("거실 iPad에 연결했습니다."));
    // Unlike `isHidden()`, this also requires the label's parents to be shown, so the whole page
    // has to be back.
    EXPECT_TRUE(status->isVisible());
}

TEST_F(WindowTest, TheControlCenterAudioPageIsTheSoundWorkspacesSpeakersPanel) {
    twoReceivers(actions.window);
    HostWindowSpeakerAssignment speaker;
    speaker.id = testing::deviceID(2);
    speaker.deviceName = "주방 스피커";
    speaker.timingDetail = "연결 · 미세 보정 +0 ms";
    actions.window.audio.programAudioSpeakerAssignments = {speaker};
    // The channel count is scripted next to the assignments and agrees with them: one speaker, one
    // channel.
    actions.window.audio.programAudioChannelCount = 1;
    // Selecting the sound workspace before opening the sheet puts its page behind the sheet, so
    // that the two panels can be compared.
    window->perform(WindowCommand::SelectWorkspace{HostWorkspace::audio});
    window->perform(WindowCommand::ShowControlCenter{HostControlCenterPage::audio});
    auto* sheet = dynamic_cast<ControlCenterSheet*>(window->sheets().current());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->quickSwitchingPanel()->isHidden()) << "the audio page has no quick switch";
    EXPECT_TRUE(sheet->connectedDevices()->isHidden());
    EXPECT_TRUE(sheet->displayCards()->isHidden());
    EXPECT_FALSE(sheet->audioPage()->isHidden());
    SpeakersPanel* panel = sheet->speakers();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->card(0), nullptr);
    // One card for two connected receivers: the panel follows the speaker assignments, and the
    // display has none.
    EXPECT_EQ(panel->card(1), nullptr);

    // One class built twice, both applying the same presenter output.
    auto* page = find<SoundPage>("host.page.audio");
    ASSERT_TRUE(sheet->presentation().speakers.has_value());
    // Running the presenter again on the same snapshot gives the expected value, so the test needs
    // no copy of the panel's texts.
    EXPECT_EQ(*sheet->presentation().speakers, presentSpeakersPanel(actions.window));
    if (page != nullptr) {
        EXPECT_NE(page->speakers(), panel);
        EXPECT_EQ(page->speakers()->switches()->soundSwitch()->accessibleName(),
                  panel->switches()->soundSwitch()->accessibleName());
    }

    // Its switch asks the model as the workspace's does.
    QTest::mouseClick(panel->switches()->soundSwitch(), Qt::LeftButton);
    ASSERT_FALSE(actions.calls.empty());
    EXPECT_EQ(actions.calls.back(), "startProgramAudioGroup");

    auto* overview = sheet->findChild<QToolButton*>(QStringLiteral("host.control-center.page.0"));
    ASSERT_NE(overview, nullptr);
    QTest::mouseClick(overview, Qt::LeftButton);
    EXPECT_TRUE(sheet->audioPage()->isHidden());
    // The presentation holds speaker data only while the audio page is chosen; leaving the page
    // empties it along with hiding the panel.
    EXPECT_FALSE(sheet->presentation().speakers.has_value());
}

TEST_F(WindowTest, TheDisplayCardsMenusCallTheModelWithTheEntryChosen) {
    twoReceivers(actions.window);
    // A share of one, shown as a percentage: 0.6 reads "60%" on the card.
    actions.window.state.connectedDisplays[0].appearance.panelBrightness = 0.6;
    window->perform(WindowCommand::SelectWorkspace{HostWorkspace::displays});
    auto* section = find<DisplayDeviceCardsSection>("host.control-center.displays");
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->cards().size(), 1u);
    auto* card = section->cards()[0];
    EXPECT_EQ(card->brightness()->text(), QStringLiteral("60%"));
    const auto entries = card->brightness()->entries()->actions();
    // The size is checked before an entry is picked by position. The fourth entry asks for 0.85,
    // which the recorded call writes with six decimals as 0.850000.
    ASSERT_EQ(entries.size(), 5);
    entries[3]->trigger();
    EXPECT_EQ(actions.calls.back(),
              "setDisplayPanelBrightness 0.850000 " + testing::deviceID(1).description());
    EXPECT_EQ(card->brightness()->text(), QStringLiteral("60%")) << "the model kept its value";

    // This button does two things: it asks the model to move the pointer and makes the card's
    // device the selected one in the view state.
    QTest::mouseClick(card->cursor(), Qt::LeftButton);
    EXPECT_EQ(actions.calls.back(), "moveCursorToDisplay " + testing::deviceID(1).description());
    EXPECT_EQ(window->viewState().selectedControlNodeID, testing::deviceID(1));
}

TEST_F(WindowTest, TheHeadPointerSwitchAsksTheModelAndTheCardsShowOnlyWhileOn) {
    window->perform(WindowCommand::SelectWorkspace{HostWorkspace::advanced});
    auto* section = find<HeadPointerSection>("host.head-pointer");
    ASSERT_NE(section, nullptr);
    // The scripted snapshot starts with the feature off, so the section's body is hidden before
    // the first click.
    EXPECT_TRUE(section->body()->isHidden());
    QTest::mouseClick(section->enabledSwitch(), Qt::LeftButton);
    EXPECT_EQ(actions.calls.back(), "setHeadPointerFocusEnabled on");
    EXPECT_FALSE(section->enabledSwitch()->isChecked()) << "refused";

    // Now the model's consent is played by hand: the flag goes on, and one screen is offered that
    // is also in the list of those that can be registered.
    actions.window.state.headPointerFocusEnabled = true;
    actions.window.deviceControls.headPointerScreenChoices = {
        {testing::deviceID(0), "컴퓨터 기본 모니터", true, false, false}};
    actions.window.deviceControls.headPointerRegistrableScreenIDs = {testing::deviceID(0)};
    render();
    EXPECT_FALSE(section->body()->isHidden());
    ASSERT_EQ(section->cards().size(), 1u);
    // The card itself is the button; pressing it asks for the direction of its own screen, hence
    // the same device number in the call.
    QTest::mouseClick(section->cards()[0], Qt::LeftButton);
    EXPECT_EQ(actions.calls.back(),
              "registerHeadPointerDirection " + testing::deviceID(0).description());
    EXPECT_FALSE(section->reset()->isEnabled());
}

TEST_F(WindowTest, ThePointerRecoveryAnswersItsKeysWhileItsButtonShows) {
    twoReceivers(actions.window);
    render();
    // The keys go to the window and not to the button, so the shortcut has to work without the
    // button having the focus.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier);
    ASSERT_FALSE(actions.calls.empty());
    EXPECT_EQ(actions.calls.back(), "returnCursorToMainDisplay");
    // Emptied so that a second answer to the keys cannot hide behind the first.
    actions.calls.clear();
    // Only the display list is cleared. The nodes stay, so it is the missing display, not a
    // missing device, that silences the shortcut.
    actions.window.state.connectedDisplays.clear();
    render();
    QTest::keyClick(window.get(), Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(actions.calls.empty());
}

// Screenshots of the scripted home, displays and advanced pages and of each
// control-center page, kept under the build folder for a reader.
TEST_F(WindowTest, ScreenshotsOfTheDevicePagesAndTheControlCenter) {
    // Any reported problem ends the test before a picture is written.
    ASSERT_EQ(testing::hangulProblem(), "");
    const QString folder = QStringLiteral(QUORVEL_WINDOW_SCREENSHOTS);
    // `mkpath` also succeeds when the folder exists already, so repeated runs pass and write to
    // the same file names.
    ASSERT_TRUE(QDir().mkpath(folder));
    auto& s = actions.window;
    twoReceivers(s);
    s.state.connectedDisplays[0].mode = {2732, 2048, 2.0, 120};
    s.state.connectedDisplays[0].status = "화면 표시 중";
    s.deviceControls.automaticConnectionPausedDevices = {testing::trustRecord(7, "서재 iPad")};
    s.state.headPointerFocusEnabled = true;
    s.deviceControls.headPointerScreenChoices = {
        {testing::deviceID(0), "컴퓨터 기본 모니터", true, true, false},
        {testing::deviceID(1), "거실 iPad", false, false, true}};
    render();
    // Settles first, so that pending layout and page changes are in the picture. `grab()` renders
    // the widget itself, and a failed save is reported without stopping the remaining pictures.
    const auto save = [&](QWidget* widget, const char* name) {
        settle();
        EXPECT_TRUE(widget->grab().save(folder + QStringLiteral("/") + QString::fromUtf8(name) +
                                        QStringLiteral(".png")));
    };
    save(window.get(), "devices-overview");
    window->perform(WindowCommand::SelectWorkspace{HostWorkspace::displays});
    save(window.get(), "devices-displays");
    window->perform(WindowCommand::SelectWorkspace{HostWorkspace::advanced});
    save(window.get(), "devices-advanced");
    for (auto page : {HostControlCenterPage::overview, HostControlCenterPage::displays,
                      HostControlCenterPage::audio}) {
        // The first round opens the sheet and the next ones change its page while it stays open.
        window->perform(WindowCommand::ShowControlCenter{page});
        ASSERT_NE(window->sheets().current(), nullptr);
        // The joined name is a temporary that lives until the call to `save` has returned, so
        // passing its `c_str()` is valid here.
        save(window->sheets().current(),
             (std::string("sheet-control-center-") + std::string(caseName(page))).c_str());
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
