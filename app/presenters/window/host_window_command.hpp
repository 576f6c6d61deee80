#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/presenters/window/device_control_command.hpp"
#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/host_sheets.hpp"
#include "app/presenters/window/host_window_actions.hpp"
#include "app/presenters/window/sound_calibration_command.hpp"

namespace quorvel {

// What one control of the main window does, carried by the presentation of
// that control with the values the user saw: a change of the view state, one
// model operation, or one of the few fixed sequences of the window (the
// permission assistant, the readiness check). The widgets only hand the
// command of the control the user worked to performWindowCommand. Values.
namespace WindowCommand {

struct SelectWorkspace {
    std::optional<HostWorkspace> workspace;
    bool operator==(const SelectWorkspace&) const = default;
};
enum class SidebarSection { connectionSettings, permissions, trustedDevices, diagnostics };
struct SetSectionExpanded {
    SidebarSection section;
    bool expanded;
    bool operator==(const SetSectionExpanded&) const = default;
};
struct ShowControlCenter {
    HostControlCenterPage page;
    bool operator==(const ShowControlCenter&) const = default;
};
// The header's "상태 점검": refreshes the permissions, then opens the sheet.
struct CheckStatus {
    bool operator==(const CheckStatus&) const = default;
};
// The diagnostics section's one-step check: the full permission and network
// refresh (with its status line), then the sheet.
struct CheckConnectionReadiness {
    bool operator==(const CheckConnectionReadiness&) const = default;
};
struct ShowRemovalGuide {
    bool operator==(const ShowRemovalGuide&) const = default;
};
// A sheet closed by the system (Escape, its close button): the QR
// invitation is withdrawn, the code entry's pairing cancelled (nothing
// else could end it), the window's own sheets only lower their flag.
struct DismissSheet {
    HostSheetID sheet;
    bool operator==(const DismissSheet&) const = default;
};
struct RefreshReceivers {
    bool operator==(const RefreshReceivers&) const = default;
};
// The code entry: the typed text (the model keeps its own form of it), its
// submission (whatever the field holds) and "취소".
struct SetPairingCode {
    std::string text;
    bool operator==(const SetPairingCode&) const = default;
};
struct SubmitPairingCode {
    bool operator==(const SubmitPairingCode&) const = default;
};
struct CancelPairing {
    bool operator==(const CancelPairing&) const = default;
};
// The readiness sheet's fix button, with the action the report offered.
struct PerformConnectionRecoveryAction {
    ConnectionRecoveryAction action;
    bool operator==(const PerformConnectionRecoveryAction&) const = default;
};
// The removal guide's two places.
struct OpenApplicationsFolder {
    bool operator==(const OpenApplicationsFolder&) const = default;
};
struct OpenKeychainAccess {
    bool operator==(const OpenKeychainAccess&) const = default;
};
// The permission assistant: its step's action, and "나중에".
struct ContinuePermissionSetup {
    bool operator==(const ContinuePermissionSetup&) const = default;
};
struct DismissPermissionAssistant {
    bool operator==(const DismissPermissionAssistant&) const = default;
};
struct CreateQRInvitation {
    bool operator==(const CreateQRInvitation&) const = default;
};
struct SetAutomaticReconnectEnabled {
    bool enabled;
    bool operator==(const SetAutomaticReconnectEnabled&) const = default;
};
struct SetAutomaticReconnectWindow {
    TrustedReconnectWindow window;
    bool operator==(const SetAutomaticReconnectWindow&) const = default;
};
struct SetActiveConnectionTimeout {
    ActiveConnectionTimeout timeout;
    bool operator==(const SetActiveConnectionTimeout&) const = default;
};
struct SetConnectionPolicy {
    ConnectionPolicy policy;
    bool operator==(const SetConnectionPolicy&) const = default;
};
struct SetNewDeviceSessionPreset {
    DeviceSessionPreset preset;
    bool operator==(const SetNewDeviceSessionPreset&) const = default;
};
struct SetMultiReceiverBetaEnabled {
    bool enabled;
    bool operator==(const SetMultiReceiverBetaEnabled&) const = default;
};
struct SetPlacement {
    DisplayEdge edge;
    bool operator==(const SetPlacement&) const = default;
};
struct SetDefaultQualityProfile {
    StreamQualityProfile profile;
    bool operator==(const SetDefaultQualityProfile&) const = default;
};
struct SetTouchInputEnabled {
    bool enabled;
    bool operator==(const SetTouchInputEnabled&) const = default;
};
struct SetAccessoryInputEnabled {
    bool enabled;
    bool operator==(const SetAccessoryInputEnabled&) const = default;
};
struct OpenPermissionAssistant {
    bool operator==(const OpenPermissionAssistant&) const = default;
};
struct RequestScreenCapturePermission {
    bool operator==(const RequestScreenCapturePermission&) const = default;
};
struct RequestAccessibilityPermission {
    bool operator==(const RequestAccessibilityPermission&) const = default;
};
struct OpenPrivacySettings {
    std::string pane;
    std::string failureText;
    bool operator==(const OpenPrivacySettings&) const = default;
};
struct RefreshPermissionStatus {
    bool operator==(const RefreshPermissionStatus&) const = default;
};
// Only asks: the trust-reset confirmation opens.
struct RequestTrustReset {
    bool operator==(const RequestTrustReset&) const = default;
};
// Only asks: the single-record confirmation opens for this record.
struct RequestTrustRecordRemoval {
    TrustedPeerRecord record;
    bool operator==(const RequestTrustRecordRemoval&) const = default;
};
// The save dialog, then the export to the chosen file.
struct ExportDiagnostics {
    bool operator==(const ExportDiagnostics&) const = default;
};
struct RecoverCursorAndDisconnectAll {
    bool operator==(const RecoverCursorAndDisconnectAll&) const = default;
};
struct ConnectReceiver {
    DiscoveredReceiver receiver;
    DeviceSessionRoles roles;
    bool operator==(const ConnectReceiver&) const = default;
};
struct ConnectUSBDevice {
    USBMuxDevice device;
    DeviceSessionPreset preset;
    bool operator==(const ConnectUSBDevice&) const = default;
};
struct SetManualAddress {
    std::string text;
    bool operator==(const SetManualAddress&) const = default;
};
struct ConnectManualAddress {
    bool operator==(const ConnectManualAddress&) const = default;
};

// The confirmations' own commands.
struct MirrorDisplay {
    DeviceID display;
    bool operator==(const MirrorDisplay&) const = default;
};
// Stops the computer's sound first when it plays.
struct StartSpeakerIdentificationTest {
    bool operator==(const StartSpeakerIdentificationTest&) const = default;
};
struct ApplySpeakerPlacementToDisplays {
    bool operator==(const ApplySpeakerPlacementToDisplays&) const = default;
};
struct StartSurroundGroupPulse {
    bool operator==(const StartSurroundGroupPulse&) const = default;
};
struct DisconnectReceiver {
    DeviceID receiver;
    bool operator==(const DisconnectReceiver&) const = default;
};
struct ResetTrustedDevices {
    bool operator==(const ResetTrustedDevices&) const = default;
};
struct RemoveTrustedDevice {
    TrustedPeerRecord record;
    bool operator==(const RemoveTrustedDevice&) const = default;
};
struct ApplyAutomaticReconnectChoice {
    TrustedReconnectWindow window;
    std::optional<std::string> peerName;
    bool operator==(const ApplyAutomaticReconnectChoice&) const = default;
};
struct DeclineAutomaticReconnect {
    bool operator==(const DeclineAutomaticReconnect&) const = default;
};

}  // namespace WindowCommand

// One case per kind of control. The variant's copies, moves, destruction and
// comparison are compiled once, in host_window_command.cpp: every presenter
// and widget copies and compares the commands it carries, and compiling them
// in each of those files was most of its build time. In every other way it
// is the variant (std::visit, std::get_if and std::holds_alternative take it).
struct HostWindowCommand
    : std::variant<
          WindowCommand::SelectWorkspace, WindowCommand::SetSectionExpanded,
          WindowCommand::ShowControlCenter, WindowCommand::CheckStatus,
          WindowCommand::CheckConnectionReadiness, WindowCommand::ShowRemovalGuide,
          WindowCommand::DismissSheet, WindowCommand::RefreshReceivers,
          WindowCommand::SetPairingCode, WindowCommand::SubmitPairingCode,
          WindowCommand::CancelPairing, WindowCommand::PerformConnectionRecoveryAction,
          WindowCommand::OpenApplicationsFolder, WindowCommand::OpenKeychainAccess,
          WindowCommand::ContinuePermissionSetup, WindowCommand::DismissPermissionAssistant,
          WindowCommand::CreateQRInvitation, WindowCommand::SetAutomaticReconnectEnabled,
          WindowCommand::SetAutomaticReconnectWindow, WindowCommand::SetActiveConnectionTimeout,
          WindowCommand::SetConnectionPolicy, WindowCommand::SetNewDeviceSessionPreset,
          WindowCommand::SetMultiReceiverBetaEnabled, WindowCommand::SetPlacement,
          WindowCommand::SetDefaultQualityProfile, WindowCommand::SetTouchInputEnabled,
          WindowCommand::SetAccessoryInputEnabled, WindowCommand::OpenPermissionAssistant,
          WindowCommand::RequestScreenCapturePermission,
          WindowCommand::RequestAccessibilityPermission, WindowCommand::OpenPrivacySettings,
          WindowCommand::RefreshPermissionStatus, WindowCommand::RequestTrustReset,
          WindowCommand::RequestTrustRecordRemoval, WindowCommand::ExportDiagnostics,
          WindowCommand::RecoverCursorAndDisconnectAll, WindowCommand::ConnectReceiver,
          WindowCommand::ConnectUSBDevice, WindowCommand::SetManualAddress,
          WindowCommand::ConnectManualAddress, WindowCommand::MirrorDisplay,
          WindowCommand::StartSpeakerIdentificationTest,
          WindowCommand::ApplySpeakerPlacementToDisplays, WindowCommand::StartSurroundGroupPulse,
          WindowCommand::DisconnectReceiver, WindowCommand::ResetTrustedDevices,
          WindowCommand::RemoveTrustedDevice, WindowCommand::ApplyAutomaticReconnectChoice,
          WindowCommand::DeclineAutomaticReconnect, DeviceControlCommand, SoundCalibrationCommand> {
    using variant::variant;

    HostWindowCommand();
    HostWindowCommand(const HostWindowCommand&);
    HostWindowCommand(HostWindowCommand&&) noexcept;
    HostWindowCommand& operator=(const HostWindowCommand&);
    HostWindowCommand& operator=(HostWindowCommand&&) noexcept;
    ~HostWindowCommand();

    bool operator==(const HostWindowCommand&) const;
};

// What a command needs besides the view state: the model's operations, the
// snapshot last rendered (the control-center nodes, whether the computer's
// sound plays) and the save dialog.
struct HostWindowCommandContext {
    HostRootViewState& viewState;
    const HostWindowSnapshot& snapshot;
    HostWindowActions& actions;
    SavePathProvider& savePaths;
};

// Runs one command: at most one model operation, or the fixed sequence the
// command names. Main actor.
void performWindowCommand(const HostWindowCommand& command, HostWindowCommandContext context);

}  // namespace quorvel
