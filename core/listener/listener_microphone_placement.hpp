#pragma once

#include <cstdint>

#include "core/listener/acoustic_point_2d.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// Where a participating receiver's microphone stands in the room plane, how
// late its input path is, and the placement revision that holds for. Plain
// value; any thread.
struct ListenerMicrophonePlacement {
    DeviceID deviceID;
    AcousticPoint2D position;
    double inputLatencyMilliseconds = 0;
    std::uint64_t placementRevision = 0;

    // Throws ListenerAcousticLocalizationError: invalidIdentifier for a
    // missing device, then invalidPlacement for a position outside ±20 m,
    // revision 0, or a latency outside 0...500 ms.
    void validate() const;

    bool operator==(const ListenerMicrophonePlacement&) const = default;
};

QUORVEL_JSON_DECLARE(ListenerMicrophonePlacement);

}  // namespace quorvel
