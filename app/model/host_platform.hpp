#pragma once

#include "app/model/host_app_model_services.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/login/login_item_service.hpp"
#include "hostkit/power/power_session_monitor.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// What the application shell uses of the platform.
struct HostShellPlatform {
    MainActor& mainActor;
    // Keeps the control panel's quick-connect purpose.
    UserDefaults& defaults;
    LoginItemService& loginItems;
    // Sleep, session and screen changes, for the delegate's suspensions.
    PowerSessionMonitor& powerMonitor;
};

// The platform as a composition root picks it, as interfaces only: what the
// model is made from and what the shell uses. Every reference outlives the
// model and the shell.
struct HostPlatform {
    HostAppModelServices model;
    HostShellPlatform shell;
};

}  // namespace quorvel
