#pragma once

#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The calibration panel's two measurement rows: the distance between the
// group's end devices and the listener's position. Each shows its start
// button (enabled by the model's readiness) or, while its flow runs, its
// stop button, then the flow's status. Neither asks for a confirmation: the
// receivers ask their users for the microphone. Pure; main actor.
struct AcousticMeasurementRowPresentation {
    ButtonPresentation button;
    ReservedTextPresentation status;

    bool operator==(const AcousticMeasurementRowPresentation&) const = default;
};

AcousticMeasurementRowPresentation presentAcousticDistanceControls(
    const HostWindowSnapshot& snapshot);
AcousticMeasurementRowPresentation presentListenerLocalizationControls(
    const HostWindowSnapshot& snapshot);

}  // namespace quorvel
