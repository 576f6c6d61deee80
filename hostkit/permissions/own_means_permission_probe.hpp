#pragma once

#include <functional>

#include "hostkit/permissions/host_permission_probe.hpp"

namespace quorvel {

// The desktop's answers, except where the host brings the means itself: a
// capture no desktop grant guards (the software displays in the process, or
// sway's outputs through screencopy) grants screen capture, and a poster of
// the compositor's own virtual devices that answers grants input control.
// Both are asked on every read. Main actor, as the desktop's probe.
class OwnMeansPermissionProbe final : public HostPermissionProbe {
public:
    // `desktop` outlives the probe.
    explicit OwnMeansPermissionProbe(const HostPermissionProbe& desktop) : desktop_(desktop) {}

    bool isGranted(HostPermission permission) const override {
        if (permission == HostPermission::screenCapture && capturesItself && capturesItself())
            return true;
        if (permission == HostPermission::accessibility && postsInputItself && postsInputItself())
            return true;
        return desktop_.isGranted(permission);
    }

    std::function<bool()> capturesItself;
    std::function<bool()> postsInputItself;

private:
    const HostPermissionProbe& desktop_;
};

}  // namespace quorvel
