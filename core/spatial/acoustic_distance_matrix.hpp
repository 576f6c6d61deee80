#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// One pair's distance, fused from both directions of its ranging. `firstID`
// is the pair's earlier participant in the participant list.
struct AcousticPairDistance {
    DeviceID firstID;
    DeviceID secondID;
    double distanceMeters = 0;
    double confidence = 0;
    // Range estimates of both directions, before outliers were dropped.
    std::int64_t sampleCount = 0;

    bool contains(const DeviceID& device) const { return firstID == device || secondID == device; }

    bool operator==(const AcousticPairDistance&) const = default;
};

// The distances between every pair of two to four devices of one ranging
// session: one entry per unordered pair, in the order (0,1), (0,2), ...,
// (1,2), ... of the participants' places in the list, and the smallest pair
// confidence as the whole table's. Decoding keeps what it reads; the
// solvers judge a table before they use it. Plain value; any thread.
struct AcousticDistanceMatrix {
    Uuid sessionID;
    std::vector<DeviceID> participantIDs;
    std::vector<AcousticPairDistance> pairs;
    double confidence = 0;

    // The first entry joining the two devices, in either orientation.
    std::optional<AcousticPairDistance> pair(const DeviceID& a, const DeviceID& b) const;

    bool operator==(const AcousticDistanceMatrix&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticPairDistance);
QUORVEL_JSON_DECLARE(AcousticDistanceMatrix);

}  // namespace quorvel
