#pragma once

#include "core/acoustic/acoustic_audio_route_kind.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The audio path timing one device reports for a calibration.
struct DistributedAudioEndpointTiming {
    DeviceID deviceID;
    AcousticAudioRouteKind route = AcousticAudioRouteKind::builtIn;
    double networkJitterMilliseconds = 0;              // 0 to 200
    double decodeMilliseconds = 0;                     // 0 to 200
    double outputPresentationLatencyMilliseconds = 0;  // 0 to 500
    double confidence = 0;                             // 0 to 1

    double processingLatencyMilliseconds() const {
        return decodeMilliseconds + outputPresentationLatencyMilliseconds;
    }

    // Throws DistributedStereoAudioError: unsupportedOutputRoute (only the
    // built-in speaker's latency is trusted; tested first), invalidEndpointTiming.
    void validate() const;

    bool operator==(const DistributedAudioEndpointTiming&) const = default;
};

QUORVEL_JSON_DECLARE(DistributedAudioEndpointTiming);

}  // namespace quorvel
