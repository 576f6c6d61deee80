#pragma once

#include <optional>
#include <type_traits>
#include <variant>

#include "app/model/host_summary_types.hpp"
#include "app/presenters/window/host_workspace.hpp"
#include "core/pairing/trusted_peer_record.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

struct HostWindowCommandContext;

// What the controls of the home, displays and head-pointer sections and the
// control center do, with the values the user saw: a change of the quick
// control target or of the control center's page, one model operation, or
// a request a confirmation asks about first. Values.
namespace DeviceControl {

// The quick control target: a device, or the computer's main monitor;
// `page`, when given, is the control center's page to show with it.
struct SelectControlNode {
    std::optional<DeviceID> node;
    std::optional<HostControlCenterPage> page{};
    bool operator==(const SelectControlNode&) const = default;
};
// Steps the target ring by −1 or +1 over the nodes the user saw.
struct StepQuickControlTarget {
    int step = 1;
    bool operator==(const StepQuickControlTarget&) const = default;
};
struct SetControlCenterPage {
    HostControlCenterPage page;
    bool operator==(const SetControlCenterPage&) const = default;
};
struct CloseControlCenter {
    bool operator==(const CloseControlCenter&) const = default;
};
struct ChangeSessionMode {
    DeviceID receiver;
    DeviceSessionPreset preset;
    bool operator==(const ChangeSessionMode&) const = default;
};
// The pointer to a receiver's display; `selectTarget` makes the device the
// quick control target first (the display cards do).
struct MoveCursorToDisplay {
    DeviceID display;
    bool selectTarget = false;
    bool operator==(const MoveCursorToDisplay&) const = default;
};
// Releases held receiver input, then brings the pointer to the computer's
// main monitor, saying how it went.
struct ReturnCursorToMainDisplay {
    bool operator==(const ReturnCursorToMainDisplay&) const = default;
};
struct PullFocusedWindow {
    DeviceID display;
    bool selectTarget = false;
    bool operator==(const PullFocusedWindow&) const = default;
};
// One window from the receiver's display back to the computer's main
// monitor (a fresh request each time).
struct ReturnWindowFromDisplay {
    DeviceID display;
    bool operator==(const ReturnWindowFromDisplay&) const = default;
};
// Only asks: the control center's mirror confirmation opens.
struct RequestMirror {
    ConnectedDisplaySummary display;
    bool operator==(const RequestMirror&) const = default;
};
// Back to an extended display, at once.
struct ExtendDisplay {
    DeviceID display;
    bool operator==(const ExtendDisplay&) const = default;
};
// Absent: the receiver keeps its own brightness.
struct SetPanelBrightness {
    DeviceID display;
    std::optional<double> brightness;
    bool operator==(const SetPanelBrightness&) const = default;
};
struct SetQualityCap {
    DeviceID display;
    StreamQualityProfile profile;
    bool operator==(const SetQualityCap&) const = default;
};
struct ResetDisplayAppearance {
    DeviceID display;
    bool operator==(const ResetDisplayAppearance&) const = default;
};
// Only asks: the control center's end confirmation opens.
struct RequestDisconnect {
    DeviceID receiver;
    bool operator==(const RequestDisconnect&) const = default;
};
struct RequestSpeakerRoleUpgrade {
    DeviceID receiver;
    bool operator==(const RequestSpeakerRoleUpgrade&) const = default;
};
struct RetrySpeakerRolePreparation {
    DeviceID receiver;
    bool operator==(const RetrySpeakerRolePreparation&) const = default;
};
struct ReissueRemoteInputGrants {
    bool operator==(const ReissueRemoteInputGrants&) const = default;
};
struct RecallSecondaryDisplayWindows {
    bool operator==(const RecallSecondaryDisplayWindows&) const = default;
};
struct AllowAutomaticReconnect {
    TrustedPeerRecord record;
    bool operator==(const AllowAutomaticReconnect&) const = default;
};
struct SetHeadPointerFocusEnabled {
    bool enabled;
    bool operator==(const SetHeadPointerFocusEnabled&) const = default;
};
struct RegisterHeadPointerDirection {
    DeviceID screen;
    bool operator==(const RegisterHeadPointerDirection&) const = default;
};
struct ResetHeadPointerRegistrations {
    bool operator==(const ResetHeadPointerRegistrations&) const = default;
};

}  // namespace DeviceControl

struct DeviceControlCommand {
    std::variant<
        DeviceControl::SelectControlNode, DeviceControl::StepQuickControlTarget,
        DeviceControl::SetControlCenterPage, DeviceControl::CloseControlCenter,
        DeviceControl::ChangeSessionMode, DeviceControl::MoveCursorToDisplay,
        DeviceControl::ReturnCursorToMainDisplay, DeviceControl::PullFocusedWindow,
        DeviceControl::ReturnWindowFromDisplay, DeviceControl::RequestMirror,
        DeviceControl::ExtendDisplay, DeviceControl::SetPanelBrightness,
        DeviceControl::SetQualityCap, DeviceControl::ResetDisplayAppearance,
        DeviceControl::RequestDisconnect, DeviceControl::RequestSpeakerRoleUpgrade,
        DeviceControl::RetrySpeakerRolePreparation, DeviceControl::ReissueRemoteInputGrants,
        DeviceControl::RecallSecondaryDisplayWindows, DeviceControl::AllowAutomaticReconnect,
        DeviceControl::SetHeadPointerFocusEnabled, DeviceControl::RegisterHeadPointerDirection,
        DeviceControl::ResetHeadPointerRegistrations>
        action;

    // From any one action, so a presenter writes the action alone.
    template <class Action>
    requires std::is_constructible_v<decltype(action), Action> DeviceControlCommand(Action a)
        : action(std::move(a)) {}  // NOLINT(google-explicit-constructor)
    DeviceControlCommand();
    // Compiled once, in device_control_command.cpp (the window's commands carry
    // these everywhere).
    DeviceControlCommand(const DeviceControlCommand&);
    DeviceControlCommand(DeviceControlCommand&&) noexcept;
    DeviceControlCommand& operator=(const DeviceControlCommand&);
    DeviceControlCommand& operator=(DeviceControlCommand&&) noexcept;
    ~DeviceControlCommand();

    bool operator==(const DeviceControlCommand&) const;
};

// Runs one of these commands. Main actor.
void performDeviceControlCommand(const DeviceControlCommand& command,
                                 HostWindowCommandContext& context);

}  // namespace quorvel
