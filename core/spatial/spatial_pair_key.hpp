#pragma once

#include <compare>

#include "core/support/device_id.hpp"

namespace quorvel {

// An unordered pair of devices, as a map key: the device whose upper-case
// UUID text is smaller always comes first, so both directions of a pair meet
// under one key. (Comparing the 16 bytes as one big-endian number orders as
// that text does.) No JSON form. Plain value; any thread.
struct SpatialPairKey {
    DeviceID first;
    DeviceID second;

    static SpatialPairKey of(const DeviceID& a, const DeviceID& b) {
        return b < a ? SpatialPairKey{b, a} : SpatialPairKey{a, b};
    }

    auto operator<=>(const SpatialPairKey&) const = default;
};

}  // namespace quorvel
