/*
 * Refreshes the permissions before recording the setup as presented and showing it, then puts the
 * assistant's text in the status line.
 */
#include "app/presenters/host_shell_model.hpp"

#include "app/presenters/host_command_presenter.hpp"

namespace quorvel {

void runPermissionAssistantCommand(HostShellModel& model) {
    model.refreshPermissions();
    model.setHasPresentedPermissionSetupThisLaunch(true);
    model.setShowingPermissionSetup(true);
    model.setStatusMessage(std::string(HostCommandTexts::permissionAssistantStatus));
}

}  // namespace quorvel
