#pragma once

#include <string_view>

#include "core/support/enum_names.hpp"

namespace quorvel {

// The permission assistant's steps, in the order the planner reaches them.
enum class HostPermissionSetupStep {
    virtualDisplayRuntime,
    screenCapture,
    accessibility,
    localNetwork,
    complete
};
QUORVEL_ENUM_NAMES(HostPermissionSetupStep, "virtualDisplayRuntime", "screenCapture",
                   "accessibility", "localNetwork", "complete");

std::string_view title(HostPermissionSetupStep step);
std::string_view detail(HostPermissionSetupStep step);
std::string_view actionTitle(HostPermissionSetupStep step);
// The icon the assistant shows beside the title.
std::string_view symbolName(HostPermissionSetupStep step);

struct HostPermissionSetupSnapshot {
    bool virtualDisplayAvailable = false;
    bool screenCaptureAuthorized = false;
    bool accessibilityRequired = false;
    bool accessibilityAuthorized = false;
    bool localNetworkDenied = false;

    bool operator==(const HostPermissionSetupSnapshot&) const = default;
};

// Picks the one step to show next. Pure.
namespace HostPermissionSetupPlanner {
HostPermissionSetupStep nextStep(const HostPermissionSetupSnapshot& snapshot);
// Whether the host has what it needs to connect a receiver; the local network
// is asked again at connection time, so it does not count here.
bool isConnectionSetupComplete(const HostPermissionSetupSnapshot& snapshot);
}  // namespace HostPermissionSetupPlanner

}  // namespace quorvel
