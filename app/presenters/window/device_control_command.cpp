/*
 * Carries out the commands that the window's controls hold as values.
 * `performDeviceControlCommand` visits the variant, and the performer's overload for the action
 * held writes the view state, calls the model through the context's actions, or does both in that
 * order. Requests that need a confirmation stop at the view state: they record what is being asked
 * about and leave the model alone. A new action needs both a place in the variant and an overload
 * here, or the visit does not compile.
 */
#include "app/presenters/window/device_control_command.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/window/displays/quick_display_switching_presenter.hpp"
#include "app/presenters/window/host_window_command.hpp"

namespace quorvel {

// A default command is not a no-op: performed, it writes an absent node as the quick control
// target and leaves the page as it was.
DeviceControlCommand::DeviceControlCommand() : action(DeviceControl::SelectControlNode{}) {}
DeviceControlCommand::DeviceControlCommand(const DeviceControlCommand&) = default;
DeviceControlCommand::DeviceControlCommand(DeviceControlCommand&&) noexcept = default;
DeviceControlCommand& DeviceControlCommand::operator=(const DeviceControlCommand&) = default;
DeviceControlCommand& DeviceControlCommand::operator=(DeviceControlCommand&&) noexcept = default;
DeviceControlCommand::~DeviceControlCommand() = default;
bool DeviceControlCommand::operator==(const DeviceControlCommand&) const = default;

namespace {

using namespace DeviceControl;

// Made for one visit and holds the context by reference, so the const operators can still change
// the caller's view state.
struct DeviceControlPerformer {
    HostWindowCommandContext& c;

    // An absent node is written too and replaces the earlier target, whereas an absent page keeps
    // the current one.
    void operator()(const SelectControlNode& command) const {
        c.viewState.selectedControlNodeID = command.node;
        if (command.page) c.viewState.controlCenterPage = *command.page;
    }
    // The ring is the node list of the context's snapshot, so that snapshot has to be the one the
    // user's view was built from.
    void operator()(const StepQuickControlTarget& command) const {
        stepQuickControlTarget(c.viewState, c.snapshot.controlCenterNodes, command.step);
    }
    void operator()(const SetControlCenterPage& command) const {
        c.viewState.controlCenterPage = command.page;
    }
    void operator()(const CloseControlCenter&) const { c.viewState.isShowingControlCenter = false; }
    void operator()(const ChangeSessionMode& command) const {
        c.actions.changeSessionMode(command.receiver, command.preset);
    }
    // The target is set before the model is called; without `selectTarget` the earlier target
    // stays. `PullFocusedWindow` follows the same rule.
    void operator()(const MoveCursorToDisplay& command) const {
        if (command.selectTarget) c.viewState.selectedControlNodeID = command.display;
        c.actions.moveCursorToDisplay(command.display);
    }
    void operator()(const ReturnCursorToMainDisplay&) const {
        c.actions.returnCursorToMainDisplay();
    }
    void operator()(const PullFocusedWindow& command) const {
        if (command.selectTarget) c.viewState.selectedControlNodeID = command.display;
        c.actions.pullFocusedWindow(command.display);
    }
    // The request ID is drawn when the command runs, not when the button is presented, so two
    // presses of the same button make two distinct requests.
    void operator()(const ReturnWindowFromDisplay& command) const {
        c.actions.transferFocusedWindow(
            {Uuid::random(), command.display, WindowTransferDestination::macPrimaryDisplay});
    }
    // Keeps the whole display summary, not just its ID, for the confirmation to use.
    // `ExtendDisplay` below asks nothing and goes straight to the model.
    void operator()(const RequestMirror& command) const {
        c.viewState.controlCenterDisplayToMirror = command.display;
    }
    void operator()(const ExtendDisplay& command) const {
        c.actions.changePresentationMode(command.display, DisplayPresentationMode::extended);
    }
    // An absent brightness is passed on as absent, which differs from 0.0. The model's operation
    // takes the value first and the display second.
    void operator()(const SetPanelBrightness& command) const {
        c.actions.setDisplayPanelBrightness(command.brightness, command.display);
    }
    void operator()(const SetQualityCap& command) const {
        c.actions.setQualityCap(command.profile, command.display);
    }
    void operator()(const ResetDisplayAppearance& command) const {
        c.actions.resetDisplayAppearance(command.display);
    }
    // Only the ID is noted, so the connection goes on until the confirmation is answered.
    void operator()(const RequestDisconnect& command) const {
        c.viewState.controlCenterDisconnectID = command.receiver;
    }
    void operator()(const RequestSpeakerRoleUpgrade& command) const {
        c.actions.requestSpeakerRoleUpgrade(command.receiver);
    }
    void operator()(const RetrySpeakerRolePreparation& command) const {
        c.actions.retrySpeakerRolePreparation(command.receiver);
    }
    void operator()(const ReissueRemoteInputGrants&) const { c.actions.reissueRemoteInputGrants(); }
    void operator()(const RecallSecondaryDisplayWindows&) const {
        c.actions.recallSecondaryDisplayWindows();
    }
    // Only the record's device ID reaches the model; the other fields still count when two
    // commands are compared.
    void operator()(const AllowAutomaticReconnect& command) const {
        c.actions.allowAutomaticReconnect(command.record.deviceID);
    }
    void operator()(const SetHeadPointerFocusEnabled& command) const {
        c.actions.setHeadPointerFocusEnabled(command.enabled);
    }
    void operator()(const RegisterHeadPointerDirection& command) const {
        c.actions.registerHeadPointerDirection(command.screen);
    }
    void operator()(const ResetHeadPointerRegistrations&) const {
        c.actions.resetHeadPointerRegistrations();
    }
};

}  // namespace

void performDeviceControlCommand(const DeviceControlCommand& command,
                                 HostWindowCommandContext& context) {
    std::visit(DeviceControlPerformer{context}, command.action);
}

}  // namespace quorvel
