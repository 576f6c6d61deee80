#pragma once

#include "core/acoustic/acoustic_audio_route_kind.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {

// One endpoint's audio route and the capture and playback latency it adds, in
// seconds. Plain value; any thread.
struct AcousticEndpointLatency {
    AcousticAudioRouteKind route = AcousticAudioRouteKind::builtIn;
    double inputSeconds = 0;
    double outputSeconds = 0;

    bool operator==(const AcousticEndpointLatency&) const = default;
};

inline void to_json(Json& j, const AcousticEndpointLatency& value) {
    json::put(j, "route", value.route);
    json::put(j, "inputSeconds", value.inputSeconds);
    json::put(j, "outputSeconds", value.outputSeconds);
}

inline void from_json(const Json& j, AcousticEndpointLatency& value) {
    json::get(j, "route", value.route);
    json::get(j, "inputSeconds", value.inputSeconds);
    json::get(j, "outputSeconds", value.outputSeconds);
}

}  // namespace quorvel
