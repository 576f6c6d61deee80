/*
 * Carries out the commands that the window's controls hold as data. performWindowCommand visits
 * the command, and the matching Performer overload either edits the window's view state or calls
 * the model through HostWindowActions. A few overloads first read the snapshot in the context to
 * decide whether or how to act. Destructive steps are split in two: a request command only opens a
 * confirmation, and a separate command does the work.
 */
#include "app/presenters/window/host_window_command.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/host_command_presenter.hpp"

namespace quorvel {

// The special members are defaulted here rather than in the header, so their bodies are generated
// in this file, with the includes above available.
HostWindowCommand::HostWindowCommand() = default;
HostWindowCommand::HostWindowCommand(const HostWindowCommand&) = default;
HostWindowCommand::HostWindowCommand(HostWindowCommand&&) noexcept = default;
HostWindowCommand& HostWindowCommand::operator=(const HostWindowCommand&) = default;
HostWindowCommand& HostWindowCommand::operator=(HostWindowCommand&&) noexcept = default;
HostWindowCommand::~HostWindowCommand() = default;
bool HostWindowCommand::operator==(const HostWindowCommand&) const = default;

void openPermissionAssistant(HostWindowActions& actions) {
    // The permissions are refreshed before the assistant is shown, so it opens after the new read
    // was requested. The status message is set last, so it replaces any text the earlier calls may
    // have left.
    actions.refreshPermissions();
    actions.setHasPresentedPermissionSetupThisLaunch(true);
    actions.setShowingPermissionSetup(true);
    actions.setStatusMessage(std::string(HostCommandTexts::permissionAssistantStatus));
}

namespace {

using namespace WindowCommand;

// Holds one overload per kind of command; std::visit does not compile if an alternative has no
// callable overload, so a new command needs one here. The overloads are const yet can still change
// the window, because they write through the reference. That reference points at the parameter of
// performWindowCommand, so a Performer must not outlive the call.
struct Performer {
    HostWindowCommandContext& c;

    void operator()(const SelectWorkspace& command) const {
        c.viewState.selectedWorkspace = command.workspace;
    }
    void operator()(const SetSectionExpanded& command) const {
        // The command carries the wanted state instead of toggling, so performing it twice gives
        // the same result as once.
        switch (command.section) {
            case SidebarSection::connectionSettings:
                c.viewState.isConnectionSettingsSectionExpanded = command.expanded;
                return;
            case SidebarSection::permissions:
                c.viewState.isPermissionsSectionExpanded = command.expanded;
                return;
            case SidebarSection::trustedDevices:
                c.viewState.isTrustedDevicesSectionExpanded = command.expanded;
                return;
            case SidebarSection::diagnostics:
                c.viewState.isDiagnosticsSectionExpanded = command.expanded;
                return;
        }
    }
    void operator()(const ShowControlCenter& command) const {
        // The nodes come from the context's snapshot: a selected device missing from that list is
        // cleared before the sheet opens, and the control center then acts on the computer itself.
        showControlCenter(c.viewState, command.page, c.snapshot.controlCenterNodes);
    }
    // The sheet's first report then already reflects the permissions granted
    // since the last refresh.
    void operator()(const CheckStatus&) const {
        c.actions.refreshPermissions();
        c.viewState.isShowingConnectionDiagnostic = true;
    }
    void operator()(const CheckConnectionReadiness&) const {
        // Opens the same sheet as CheckStatus but goes through the model's other refresh
        // operation. The refresh again precedes the flag.
        c.actions.refreshPermissionStatus();
        c.viewState.isShowingConnectionDiagnostic = true;
    }
    void operator()(const ShowRemovalGuide&) const { c.viewState.isShowingRemovalGuide = true; }
    void operator()(const DismissSheet& command) const {
        // The first two sheets have no flag in the view state. Dismissing them cancels the model's
        // operation, and they leave shownSheets once a later snapshot no longer reports their
        // condition. The other three close by clearing their own flag.
        switch (command.sheet) {
            case HostSheetID::codeEntry:
                return c.actions.cancelPairing();
            case HostSheetID::qrInvitation:
                return c.actions.cancelQRInvitation();
            case HostSheetID::removalGuide:
                c.viewState.isShowingRemovalGuide = false;
                return;
            case HostSheetID::connectionReadiness:
                c.viewState.isShowingConnectionDiagnostic = false;
                return;
            case HostSheetID::controlCenter:
                c.viewState.isShowingControlCenter = false;
                return;
        }
    }
    void operator()(const RefreshReceivers&) const { c.actions.refreshReceivers(); }
    void operator()(const SetPairingCode& command) const { c.actions.setPairingCode(command.text); }
    void operator()(const SubmitPairingCode&) const { c.actions.submitPairingCode(); }
    void operator()(const CancelPairing&) const { c.actions.cancelPairing(); }
    void operator()(const PerformConnectionRecoveryAction& command) const {
        c.actions.performConnectionRecoveryAction(command.action);
    }
    // The success result is dropped here, as it is for the keychain and privacy settings commands.
    void operator()(const OpenApplicationsFolder&) const { c.actions.openApplicationsFolder(); }
    void operator()(const OpenKeychainAccess&) const { c.actions.openKeychainAccess(); }
    void operator()(const ContinuePermissionSetup&) const { c.actions.continuePermissionSetup(); }
    // Only hides it: the model may show it again later.
    void operator()(const DismissPermissionAssistant&) const {
        c.actions.setShowingPermissionSetup(false);
    }
    void operator()(const CreateQRInvitation&) const { c.actions.createQRInvitation(); }
    void operator()(const SetAutomaticReconnectEnabled& command) const {
        c.actions.setAutomaticReconnectEnabled(command.enabled);
    }
    void operator()(const SetAutomaticReconnectWindow& command) const {
        c.actions.setAutomaticReconnectWindow(command.window);
    }
    void operator()(const SetActiveConnectionTimeout& command) const {
        c.actions.setActiveConnectionTimeout(command.timeout);
    }
    void operator()(const SetConnectionPolicy& command) const {
        c.actions.setConnectionPolicy(command.policy);
    }
    void operator()(const SetNewDeviceSessionPreset& command) const {
        c.actions.setNewDeviceSessionPreset(command.preset);
    }
    void operator()(const SetMultiReceiverBetaEnabled& command) const {
        c.actions.setMultiReceiverBetaEnabled(command.enabled);
    }
    void operator()(const SetPlacement& command) const { c.actions.setPlacement(command.edge); }
    void operator()(const SetDefaultQualityProfile& command) const {
        c.actions.setDefaultQualityProfile(command.profile);
    }
    void operator()(const SetTouchInputEnabled& command) const {
        c.actions.setTouchInputEnabled(command.enabled);
    }
    void operator()(const SetAccessoryInputEnabled& command) const {
        c.actions.setAccessoryInputEnabled(command.enabled);
    }
    void operator()(const OpenPermissionAssistant&) const { openPermissionAssistant(c.actions); }
    void operator()(const RequestScreenCapturePermission&) const {
        c.actions.requestScreenCapturePermission();
    }
    void operator()(const RequestAccessibilityPermission&) const {
        c.actions.requestAccessibilityPermission();
    }
    void operator()(const OpenPrivacySettings& command) const {
        c.actions.openPrivacySettings(command.pane, command.failureText);
    }
    void operator()(const RefreshPermissionStatus&) const { c.actions.refreshPermissionStatus(); }
    // Nothing is reset yet; this only raises the confirmation, and ResetTrustedDevices does the
    // reset.
    void operator()(const RequestTrustReset&) const { c.viewState.isConfirmingTrustReset = true; }
    void operator()(const RequestTrustRecordRemoval& command) const {
        // Storing the record is what opens the confirmation, which shows while the field holds a
        // value. The removal itself arrives as RemoveTrustedDevice with its own record.
        c.viewState.trustRecordToRemove = command.record;
    }
    void operator()(const ExportDiagnostics&) const {
        // The name is fetched before the dialog because it is both the dialog's proposal and the
        // test for whether there is anything to save.
        const std::string proposed = c.actions.proposedDiagnosticsFileName();
        // A host without a model has no report to save.
        if (proposed.empty()) return;
        const auto path = c.savePaths.chooseSavePath(
            std::string(HostCommandTexts::diagnosticsSaveTitle),
            std::string(HostCommandTexts::diagnosticsSaveMessage), proposed);
        // An absent path means the user cancelled, so nothing is exported and the status line is
        // left alone.
        if (path) c.actions.exportPrivacySafeDiagnostics(*path);
    }
    void operator()(const RecoverCursorAndDisconnectAll&) const {
        // A click may still arrive in the turn before the button greys out.
        if (c.snapshot.state.isEmergencyRecoveryRunning) return;
        c.actions.recoverCursorAndDisconnectAll();
    }
    void operator()(const ConnectReceiver& command) const {
        c.actions.connectReceiver(command.receiver, command.roles);
    }
    void operator()(const ConnectUSBDevice& command) const {
        c.actions.connectUSBDevice(command.device, command.preset);
    }
    void operator()(const SetManualAddress& command) const {
        c.actions.setManualAddress(command.text);
    }
    void operator()(const ConnectManualAddress&) const { c.actions.connectManualAddress(); }
    void operator()(const MirrorDisplay& command) const {
        c.actions.changePresentationMode(command.display, DisplayPresentationMode::mirrored);
    }
    // The sound stops before the countdown starts, never after.
    void operator()(const StartSpeakerIdentificationTest&) const {
        // The stop is conditional so that its reason text is passed on only when computer sound
        // was enabled. With it disabled, the test starts directly.
        if (c.snapshot.state.programAudioEnabled) {
            c.actions.stopProgramAudio("스피커 식별음을 재생하기 전에 컴퓨터 소리를 중지했습니다.");
        }
        c.actions.startSpeakerIdentificationTest();
    }
    void operator()(const ApplySpeakerPlacementToDisplays&) const {
        c.actions.applyConfirmedSpeakerPlacementToDisplays();
    }
    void operator()(const SoundCalibrationCommand& command) const {
        // soundCalibration() gives null for a model without that part. The pointer is passed on
        // unchecked, so the null case is left to the called function. The view state goes along
        // because these commands may concern the window as well as the model.
        performSoundCalibrationCommand(command, c.viewState, c.actions.soundCalibration());
    }
    void operator()(const StartSurroundGroupPulse&) const { c.actions.startSurroundGroupPulse(); }
    void operator()(const DisconnectReceiver& command) const {
        c.actions.disconnectReceiver(command.receiver);
    }
    void operator()(const ResetTrustedDevices&) const { c.actions.resetTrustedDevices(); }
    void operator()(const RemoveTrustedDevice& command) const {
        c.actions.removeTrustedDevice(command.record);
    }
    void operator()(const ApplyAutomaticReconnectChoice& command) const {
        c.actions.applyAutomaticReconnectChoice(command.window, command.peerName);
    }
    void operator()(const DeclineAutomaticReconnect&) const {
        c.actions.declineAutomaticReconnect();
    }
    void operator()(const DeviceControlCommand& command) const {
        // Device commands are nested as one alternative of the window command. A recovery button
        // holding ReturnCursorToMainDisplay, for example, is first visited here as a
        // DeviceControlCommand and then dispatched again by performDeviceControlCommand. The whole
        // context is handed over, not just the actions.
        performDeviceControlCommand(command, c);
    }
};

}  // namespace

// The context is taken by value and lives until the visit returns, which keeps the Performer's
// reference valid. Dispatch is synchronous: the chosen overload has finished when this function
// returns, though work the model started may continue.
void performWindowCommand(const HostWindowCommand& command, HostWindowCommandContext context) {
    std::visit(Performer{context}, command);
}

}  // namespace quorvel
