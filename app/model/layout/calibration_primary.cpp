/*
 * Reduces a topology reading to a name hash and a size that can be compared with a saved
 * calibration.
 */
#include "app/model/layout/calibration_primary.hpp"

namespace quorvel {

std::uint32_t fnv1a32(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        // The cast keeps a byte above 127 from sign-extending and flipping the hash's upper bits.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

CalibrationPrimary CalibrationPrimary::of(const DisplayTopologyReading& reading) {
    CalibrationPrimary primary;
    // An empty name would hash to the nonzero starting value, so it is kept at 0 here.
    if (reading.mainDisplayID && !reading.mainDisplayName.empty())
        primary.displayID = fnv1a32(reading.mainDisplayName);
    primary.width = reading.mainWidth;
    primary.height = reading.mainHeight;
    return primary;
}

}  // namespace quorvel
