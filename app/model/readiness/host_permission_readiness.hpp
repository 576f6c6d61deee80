#pragma once

#include <functional>

#include "app/model/host_state_publisher.hpp"
#include "core/readiness/connection_readiness_diagnostic.hpp"
#include "core/readiness/host_permission_setup_planner.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"
#include "hostkit/permissions/host_permission_probe.hpp"

namespace quorvel {

// The host's permission state and what follows from it: keeps the published
// screen-capture and Accessibility flags in step with the platform (reading
// them never prompts), words the permission guidance, and answers the
// readiness and permission-setup questions from the published state. Main
// actor only.
class HostPermissionReadiness {
public:
    // After a refresh has updated the guidance, `accessibilityTrustChanged`
    // runs when it found the Accessibility trust changed, then
    // `screenCaptureGranted` when it found screen capture newly allowed.
    HostPermissionReadiness(HostPermissionProbe& permissions, const VirtualDisplayRuntime& displays,
                            HostStatePublisher& publisher,
                            std::function<void()> accessibilityTrustChanged,
                            std::function<void()> screenCaptureGranted);
    HostPermissionReadiness(const HostPermissionReadiness&) = delete;
    HostPermissionReadiness& operator=(const HostPermissionReadiness&) = delete;

    // Publishes the flags as the platform reports them now, and nothing else.
    void readInitialPermissions();
    // Writes a flag only when it changed, then recomputes the guidance.
    void refreshPermissions();
    // Publishes the guidance only when its text changes.
    void updatePermissionGuidance();

    ConnectionReadinessReport connectionReadinessReport() const;
    HostPermissionSetupStep currentPermissionSetupStep() const;
    bool isConnectionSetupComplete() const;

private:
    HostPermissionProbe& permissions_;
    const VirtualDisplayRuntime& displays_;
    HostStatePublisher& publisher_;
    std::function<void()> accessibilityTrustChanged_;
    std::function<void()> screenCaptureGranted_;
};

}  // namespace quorvel
