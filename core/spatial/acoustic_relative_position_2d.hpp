#pragma once

#include "core/listener/acoustic_point_2d.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// A device's position in the plane of a speaker geometry proposal, in
// metres. Plain value; any thread.
struct AcousticRelativePosition2D {
    DeviceID deviceID;
    AcousticPoint2D position;

    bool operator==(const AcousticRelativePosition2D&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticRelativePosition2D);

}  // namespace quorvel
