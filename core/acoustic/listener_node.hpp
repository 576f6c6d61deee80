#pragma once

#include <cstdint>
#include <optional>

#include "core/acoustic/acoustic_orientation.hpp"
#include "core/acoustic/acoustic_vector3.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// One listening position of the space, in the room frame of
// AcousticVector3, with how far it is trusted and how much it weighs when
// the space is tuned. Plain value; any thread.
struct ListenerNode {
    Uuid id;
    AcousticVector3 position;
    std::optional<AcousticOrientation> orientation;
    // The device the position was measured with, when there was one.
    std::optional<DeviceID> referenceDeviceID;
    double positionConfidence = 0;
    // Above 0 and at most 1.
    double optimizationWeight = 1;
    std::uint64_t placementRevision = 0;

    // Throws the AdaptiveAcousticSpaceValidationError of the first failing
    // rule: the listener's own faults (identity, revision, confidence,
    // weight, reference device) as invalidListener, then its position
    // (invalidCoordinate) and orientation (invalidOrientation).
    void validate() const;

    bool operator==(const ListenerNode&) const = default;
};

QUORVEL_JSON_DECLARE(ListenerNode);

}  // namespace quorvel
