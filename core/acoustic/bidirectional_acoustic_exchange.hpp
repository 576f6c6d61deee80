#pragma once

#include <cstdint>

#include "core/acoustic/acoustic_endpoint_latency.hpp"
#include "core/acoustic/acoustic_sample_clock.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// One two-way chirp exchange as both devices reported it: the initiator's
// round trip and the responder's turnaround, each counted on its own audio
// clock, with both clocks and routes. Plain value; any thread.
struct BidirectionalAcousticExchange {
    Uuid sessionID;
    Uuid challengeID;
    DeviceID initiatorID;
    DeviceID responderID;
    std::int64_t initiatorRoundTripSamples = 0;
    std::int64_t responderTurnaroundSamples = 0;
    AcousticSampleClock initiatorClock;
    AcousticSampleClock responderClock;
    AcousticEndpointLatency initiatorLatency;
    AcousticEndpointLatency responderLatency;
    double signalToNoiseRatioDB = 0;
    double multipathQuality = 0;

    // Throws SpatialPositioningError (first failing rule): identifiers,
    // participants, clocks, latencies, sample counts, signal quality.
    void validate() const;

    bool operator==(const BidirectionalAcousticExchange&) const = default;
};

QUORVEL_JSON_DECLARE(BidirectionalAcousticExchange);

}  // namespace quorvel
