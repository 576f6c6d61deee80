/*
 * Runs window commands through performWindowCommand against fakes and checks both possible
 * effects: the calls made to the model, recorded as text in order, and the changes to the window's
 * own view state. Commands for the model are expected to leave the view state alone, while those
 * for the window change it and call nothing beyond a fixed sequence. The remaining tests cover
 * commands whose effect depends on something else: the answer to a file dialog, whether sound is
 * playing, or a recovery already running.
 */
#include "app/presenters/window/host_window_command.hpp"

#include <gtest/gtest.h>

#include "app/presenters/host_command_presenter.hpp"
#include "tests/app/presenters/window/fake_window_actions.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace WindowCommand;
using testing::FakeWindowActions;
using testing::ScriptedSavePaths;

// Holds everything a command can touch, so a new Rig means a clean start. The snapshot that
// commands read is the one inside the fake actions; a test sets up the model by changing
// actions.window before calling perform.
struct Rig {
    HostRootViewState viewState;
    FakeWindowActions actions;
    ScriptedSavePaths savePaths;

    void perform(const HostWindowCommand& command) {
        performWindowCommand(command, {viewState, actions.window, actions, savePaths});
    }
};

TEST(WindowCommands, EachModelCommandIsOneCallWithItsValue) {
    const auto device = testing::deviceID(4);
    const auto record = testing::trustRecord(5, "Den iPad");
    struct Case {
        HostWindowCommand command;
        std::string call;
    };
    // Each expected string is the method's name followed by its values, with booleans as on or
    // off. Input passes through untouched: the address keeps its outer spaces and the code "12a3"
    // its letter. Some commands reach a method of another name: mirroring becomes a change of
    // presentation mode, and dismissing the QR or code entry sheet becomes a cancel, because those
    // two belong to the model and not to the window.
    const Case cases[] = {
        {RefreshReceivers{}, "refreshReceivers"},
        {CreateQRInvitation{}, "createQRInvitation"},
        {SetAutomaticReconnectEnabled{false}, "setAutomaticReconnectEnabled off"},
        {SetAutomaticReconnectWindow{TrustedReconnectWindow::oneDay},
         "setAutomaticReconnectWindow oneDay"},
        {SetActiveConnectionTimeout{ActiveConnectionTimeout::oneHour},
         "setActiveConnectionTimeout oneHour"},
        {SetConnectionPolicy{ConnectionPolicy::wirelessOnly}, "setConnectionPolicy wirelessOnly"},
        {SetNewDeviceSessionPreset{DeviceSessionPreset::audioOnly},
         "setNewDeviceSessionPreset audioOnly"},
        {SetMultiReceiverBetaEnabled{true}, "setMultiReceiverBetaEnabled on"},
        {SetPlacement{DisplayEdge::above}, "setPlacement above"},
        {SetDefaultQualityProfile{StreamQualityProfile::balanced},
         "setDefaultQualityProfile balanced"},
        {SetTouchInputEnabled{false}, "setTouchInputEnabled off"},
        {SetAccessoryInputEnabled{true}, "setAccessoryInputEnabled on"},
        {RequestScreenCapturePermission{}, "requestScreenCapturePermission"},
        {RequestAccessibilityPermission{}, "requestAccessibilityPermission"},
        {OpenPrivacySettings{"Privacy_LocalNetwork", "실패"},
         "openPrivacySettings Privacy_LocalNetwork 실패"},
        {RefreshPermissionStatus{}, "refreshPermissionStatus"},
        {RecoverCursorAndDisconnectAll{}, "recoverCursorAndDisconnectAll"},
        {ConnectReceiver{testing::receiver("Den iPad"), DeviceSessionRoles::calibrationSensor},
         "connectReceiver Den iPad 4"},
        {ConnectUSBDevice{USBMuxDevice{7, "SERIAL", "USB"}, DeviceSessionPreset::displayOnly},
         "connectUSBDevice 7 displayOnly"},
        {SetManualAddress{" 192.168.1.25 "}, "setManualAddress  192.168.1.25 "},
        {ConnectManualAddress{}, "connectManualAddress"},
        {MirrorDisplay{device}, "changePresentationMode " + device.description() + " mirrored"},
        {ApplySpeakerPlacementToDisplays{}, "applyConfirmedSpeakerPlacementToDisplays"},
        {StartSurroundGroupPulse{}, "startSurroundGroupPulse"},
        {DisconnectReceiver{device}, "disconnectReceiver " + device.description()},
        {ResetTrustedDevices{}, "resetTrustedDevices"},
        {RemoveTrustedDevice{record},
         "removeTrustedDevice Den iPad " + record.deviceID.description()},
        {ApplyAutomaticReconnectChoice{TrustedReconnectWindow::oneHour, "Den iPad"},
         "applyAutomaticReconnectChoice oneHour Den iPad"},
        {DeclineAutomaticReconnect{}, "declineAutomaticReconnect"},
        {DismissSheet{HostSheetID::qrInvitation}, "cancelQRInvitation"},
        {DismissSheet{HostSheetID::codeEntry}, "cancelPairing"},
        {SetPairingCode{"12a3"}, "setPairingCode 12a3"},
        {SubmitPairingCode{}, "submitPairingCode"},
        {CancelPairing{}, "cancelPairing"},
        {PerformConnectionRecoveryAction{ConnectionRecoveryAction::refreshDiscovery},
         "performConnectionRecoveryAction refreshDiscovery"},
        {OpenApplicationsFolder{}, "openApplicationsFolder"},
        {OpenKeychainAccess{}, "openKeychainAccess"},
        {ContinuePermissionSetup{}, "continuePermissionSetup"},
        {DismissPermissionAssistant{}, "setShowingPermissionSetup off"},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Kept to compare the whole state afterwards, so a model command that also changed some
        // flag of the window would fail here.
        const HostRootViewState before = rig.viewState;
        rig.perform(c.command);
        // The expected list has exactly one entry; a command that made an extra call, or none,
        // fails.
        EXPECT_EQ(rig.actions.calls, std::vector<std::string>{c.call}) << c.call;
        EXPECT_EQ(rig.viewState, before) << c.call;
    }
}

TEST(WindowCommands, ViewStateCommandsCallNothingButTheirFixedSequence) {
    struct Case {
        const char* what;
        HostWindowCommand command;
        std::vector<std::string> calls;
        // Looks only at the field the command should change; other changes to the view state go
        // unnoticed by this table.
        std::function<bool(const HostRootViewState&)> holds;
    };
    // Declared before the table because one of its predicates captures it by reference.
    const auto record = testing::trustRecord(3, "Den iPad");
    // The two trust requests only raise a question: their call lists are empty, and the deletion
    // itself is a separate command. Both checks open the same diagnostic sheet but refresh through
    // different calls, so they can't be merged without changing one of them. The assistant has no
    // flag in the view state, which is why its predicate accepts anything and its four calls, in
    // this order, are the whole test.
    const Case cases[] = {
        {"select",
         SelectWorkspace{HostWorkspace::connect},
         {},
         [](const auto& s) { return s.selectedWorkspace == HostWorkspace::connect; }},
        {"deselect",
         SelectWorkspace{std::nullopt},
         {},
         [](const auto& s) { return !s.selectedWorkspace; }},
        {"expand",
         SetSectionExpanded{SidebarSection::trustedDevices, true},
         {},
         [](const auto& s) { return s.isTrustedDevicesSectionExpanded; }},
        {"trust reset asks only",
         RequestTrustReset{},
         {},
         [](const auto& s) { return s.isConfirmingTrustReset; }},
        {"one record asks only",
         RequestTrustRecordRemoval{record},
         {},
         [&](const auto& s) { return s.trustRecordToRemove == record; }},
        {"guide", ShowRemovalGuide{}, {}, [](const auto& s) { return s.isShowingRemovalGuide; }},
        // The permissions are read again before the sheet shows them.
        {"status check",
         CheckStatus{},
         {"refreshPermissions"},
         [](const auto& s) { return s.isShowingConnectionDiagnostic; }},
        {"one-step check",
         CheckConnectionReadiness{},
         {"refreshPermissionStatus"},
         [](const auto& s) { return s.isShowingConnectionDiagnostic; }},
        {"control center",
         ShowControlCenter{HostControlCenterPage::audio},
         {},
         [](const auto& s) {
             return s.isShowingControlCenter && s.controlCenterPage == HostControlCenterPage::audio;
         }},
        {"assistant",
         OpenPermissionAssistant{},
         {"refreshPermissions", "setHasPresentedPermissionSetupThisLaunch on",
          "setShowingPermissionSetup on",
          "setStatusMessage " + std::string(HostCommandTexts::permissionAssistantStatus)},
         [](const auto&) { return true; }},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.perform(c.command);
        // The call order is part of the expectation, since the lists are compared entry by entry.
        EXPECT_EQ(rig.actions.calls, c.calls) << c.what;
        EXPECT_TRUE(c.holds(rig.viewState)) << c.what;
    }
    // The window's own sheets only lower their flags when dismissed.
    Rig rig;
    // All three are raised together and dismissed one after another, so the check at the end
    // covers them in one go.
    rig.viewState.isShowingRemovalGuide = rig.viewState.isShowingConnectionDiagnostic =
        rig.viewState.isShowingControlCenter = true;
    for (auto sheet : {HostSheetID::removalGuide, HostSheetID::connectionReadiness,
                       HostSheetID::controlCenter}) {
        rig.perform(DismissSheet{sheet});
    }
    // Unlike the QR and code entry sheets, these have no process in the model to cancel.
    EXPECT_TRUE(rig.actions.calls.empty());
    EXPECT_FALSE(rig.viewState.isShowingRemovalGuide ||
                 rig.viewState.isShowingConnectionDiagnostic ||
                 rig.viewState.isShowingControlCenter);
}

TEST(WindowCommands, TheDiagnosticsExportAsksForAFileAndWritesOnlyWhenOneIsChosen) {
    Rig rig;
    rig.perform(ExportDiagnostics{});
    // Without a question asked there is no first entry to read, so the test stops here in that
    // case.
    ASSERT_EQ(rig.savePaths.asked.size(), 1u);
    // The fake joins what it was asked into one string: title, message and proposed file name,
    // separated by bars.
    EXPECT_EQ(rig.savePaths.asked.front(),
              "개인정보 보호 진단 보고서 저장 | 기기 이름·ID·IP·PIN·키·화면 내용·자유 형식 로그는 "
              "포함하지 않습니다. | Quorvel-Diagnostics-20240102-030405.json");
    EXPECT_TRUE(rig.actions.calls.empty()) << "cancelled: nothing written, nothing said";

    // Until an answer is set the fake acts as if the user had cancelled, which is what the first
    // export relies on.
    rig.savePaths.answer = "/home/u/report.json";
    rig.perform(ExportDiagnostics{});
    // One entry after two exports: the cancelled one left no trace, and the chosen path reached
    // the model unchanged.
    EXPECT_EQ(rig.actions.calls,
              std::vector<std::string>{"exportPrivacySafeDiagnostics /home/u/report.json"});

    Rig none;
    // An empty proposed name means there is nothing to export, and the command must return before
    // it opens the dialog.
    none.actions.proposedName.clear();
    none.perform(ExportDiagnostics{});
    EXPECT_TRUE(none.savePaths.asked.empty()) << "no model, no report";
}

TEST(WindowCommands, TheIdentificationToneStopsTheComputersSoundFirstOnlyWhenItPlays) {
    for (bool playing : {false, true}) {
        Rig rig;
        // Read from the snapshot at the moment the command runs, so it has to be set before
        // perform.
        rig.actions.window.state.programAudioEnabled = playing;
        rig.perform(StartSpeakerIdentificationTest{});
        std::vector<std::string> expected;
        // With sound playing, two calls are expected and the stop comes first, otherwise the tone
        // would start over the computer's sound. With no sound, the stop must be left out along
        // with its message, which would be untrue.
        if (playing) {
            expected.push_back(
                "stopProgramAudio 스피커 식별음을 재생하기 전에 컴퓨터 소리를 중지했습니다.");
        }
        expected.push_back("startSpeakerIdentificationTest");
        EXPECT_EQ(rig.actions.calls, expected) << playing;
    }
}

TEST(WindowCommands, ARecoveryClickInTheTurnBeforeTheButtonGreysOutDoesNothing) {
    Rig rig;
    // The command checks this flag itself, because a click can arrive before the button is drawn
    // as disabled. With the flag unset the same command makes its one call, as the table of model
    // commands shows.
    rig.actions.window.state.isEmergencyRecoveryRunning = true;
    rig.perform(RecoverCursorAndDisconnectAll{});
    EXPECT_TRUE(rig.actions.calls.empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
