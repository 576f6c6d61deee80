#pragma once

#include <string>
#include <vector>

#include "app/presenters/window/host_window_command.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The eleven confirmations, in the order they are attached to the window:
// nine of the window, then the two the control center shares with the pages.
enum class HostDialogID {
    mirror,
    stereoTest,
    speakerDisplayPlacement,
    synchronizedPulse,
    disconnectDisplay,
    disconnectAudioOnly,
    trustReset,
    trustRecordRemoval,
    reconnectPreference,
    controlCenterMirror,
    controlCenterDisconnect,
};
QUORVEL_ENUM_NAMES(HostDialogID, "mirror", "stereoTest", "speakerDisplayPlacement",
                   "synchronizedPulse", "disconnectDisplay", "disconnectAudioOnly", "trustReset",
                   "trustRecordRemoval", "reconnectPreference", "controlCenterMirror",
                   "controlCenterDisconnect");

enum class HostDialogButtonRole { normal, destructive, cancel };

// A choice of a confirmation; the cancel button carries no command (closing
// the dialog is what it does).
struct HostDialogButton {
    std::string objectName;
    std::string title;
    HostDialogButtonRole role = HostDialogButtonRole::normal;
    std::optional<HostWindowCommand> command;

    bool operator==(const HostDialogButton&) const = default;
};

// One confirmation as it shows: its title, its buttons in order (the cancel
// one last) and the message under them, with the values it was opened for.
struct HostDialogPresentation {
    HostDialogID id = HostDialogID::mirror;
    std::string objectName;
    std::string title;
    std::string message;
    std::vector<HostDialogButton> buttons;
    // Shown over the control-center sheet while it is open.
    bool belongsToControlCenter = false;

    bool operator==(const HostDialogPresentation&) const = default;
};

// The confirmations whose field is set, in attach order. The window shows
// the first; the others wait their turn. Pure.
std::vector<HostDialogPresentation> presentConfirmationDialogs(const HostWindowSnapshot& snapshot,
                                                               const HostRootViewState& viewState);

// The ways one shown confirmation ends. A choice runs its command with the
// value captured when the dialog was built and then clears the dialog's
// field; any other close (Escape, the close button, cancel) only clears it,
// except that the reconnect question is declined unless a choice was made
// first. Both may happen for one dialog (a choice also closes it); each runs
// at most once. Main actor.
class HostDialogSession {
public:
    explicit HostDialogSession(HostDialogPresentation dialog) : dialog_(std::move(dialog)) {}

    const HostDialogPresentation& dialog() const { return dialog_; }
    // A later render may retitle the dialog (the control center's device
    // name); the choices keep their meaning.
    void update(HostDialogPresentation dialog) { dialog_ = std::move(dialog); }

    void choose(std::size_t button, HostWindowCommandContext context);
    void close(HostWindowCommandContext context);

private:
    HostDialogPresentation dialog_;
    bool chosen_ = false;
    bool closed_ = false;
};

// Clears the field that shows the dialog (the model's name for the
// reconnect question is cleared by the model's own answer).
void clearDialogField(HostRootViewState& state, HostDialogID id);

}  // namespace quorvel
