#pragma once

#include <string>

#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The synchronized pulse row and its caution: start (which only asks for
// the confirmation) or stop, the pulse's status, and the reminder that
// matching scheduled times measures no real sound. Pure; main actor.
struct SynchronizedPulsePresentation {
    ButtonPresentation button;
    ReservedTextPresentation status;
    LabelPresentation caution;

    bool operator==(const SynchronizedPulsePresentation&) const = default;
};

SynchronizedPulsePresentation presentSynchronizedPulse(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
