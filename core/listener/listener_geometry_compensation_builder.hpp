#pragma once

#include <span>
#include <vector>

#include "core/listener/listener_acoustic_direction_estimator.hpp"
#include "core/listener/listener_microphone_placement.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// How one device of the group stands to the listener, and the delay that
// makes its sound arrive together with the farthest device's.
struct ListenerGeometryAdjustment {
    DeviceID deviceID;
    double distanceToListenerMeters = 0;
    // Seen from the listener, counter-clockwise from +x towards +y,
    // −180...+180.
    double azimuthDegrees = 0;
    double acousticTravelMilliseconds = 0;
    // Never negative; 0 for the farthest device.
    double additionalDelayMilliseconds = 0;

    bool operator==(const ListenerGeometryAdjustment&) const = default;
};

QUORVEL_JSON_DECLARE(ListenerGeometryAdjustment);

// Stateless; any thread. Whether an adjustment is applied is the caller's
// decision.
namespace ListenerGeometryCompensationBuilder {

// One adjustment per participant of `estimate`, in its order; nothing is
// rounded. Throws ListenerAcousticLocalizationError: positionUnavailable
// unless the estimate is ready for review with a position,
// duplicateParticipant for two placements of one device,
// participantMismatch unless the placements cover exactly the participants,
// then the first faulty placement's invalidIdentifier or invalidPlacement.
std::vector<ListenerGeometryAdjustment> makeAdjustments(
    const ListenerLocalizationEstimate& estimate,
    std::span<const ListenerMicrophonePlacement> placements);

}  // namespace ListenerGeometryCompensationBuilder

}  // namespace quorvel
