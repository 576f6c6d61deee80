#pragma once

#include <vector>

#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The order in which devices stand along a line, as sound alone finds it:
// the best order and its mirror image (sound cannot tell left from right),
// how well the best fits the distances, and how far to trust it. Plain
// value; any thread.
struct AcousticOrderSolution {
    std::vector<DeviceID> primaryOrder;
    std::vector<DeviceID> mirroredOrder;
    // Weighted RMS of the relative distance residuals of the primary order.
    double normalizedFitError = 0;
    double confidence = 0;

    bool operator==(const AcousticOrderSolution&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticOrderSolution);

}  // namespace quorvel
