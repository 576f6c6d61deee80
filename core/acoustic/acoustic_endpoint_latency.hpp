#pragma once

#include "core/acoustic/acoustic_audio_route_kind.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// One endpoint's audio route and the capture and playback latency it adds, in
// seconds. Plain value; any thread.
struct AcousticEndpointLatency {
    AcousticAudioRouteKind route = AcousticAudioRouteKind::builtIn;
    double inputSeconds = 0;
    double outputSeconds = 0;

    // Throws SpatialPositioningError: unsupportedAudioRoute for any route but
    // the built-in one, invalidLatency outside 0...0.5 s.
    void validate() const;

    bool operator==(const AcousticEndpointLatency&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticEndpointLatency);

}  // namespace quorvel
