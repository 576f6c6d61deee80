#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Where room-frame evidence came from: the user's hand, a camera, or
// nearby-interaction ranging between devices.
enum class AcousticRoomFrameAnchorSource {
    manual,
    camera,
    nearbyInteraction,
};

QUORVEL_ENUM_NAMES(AcousticRoomFrameAnchorSource, "manual", "camera", "nearbyInteraction");

}  // namespace quorvel
