#pragma once

#include <cstdint>

#include "core/acoustic/acoustic_audio_route_kind.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// One measured direct-path distance from a source device, whose position is
// known (a speaker), to a destination device, whose position is sought (the
// device at the listening position), with its quality. Plain value; any
// thread.
struct AcousticRangeObservation {
    Uuid sessionID;
    Uuid measurementID;
    DeviceID sourceID;
    DeviceID destinationID;
    double directPathDistanceMeters = 0;
    double uncertaintyMeters = 0;
    double signalToNoiseRatioDB = 0;
    double multipathQuality = 0;
    double clockConfidence = 0;
    AcousticAudioRouteKind sourceRoute = AcousticAudioRouteKind::builtIn;
    AcousticAudioRouteKind destinationRoute = AcousticAudioRouteKind::builtIn;
    Bytes routeFingerprint;
    std::uint64_t placementRevision = 0;

    // Throws AdaptiveAcousticGeometryError: invalidIdentifier for a zero
    // identifier, a device ranged against itself or a zero revision (checked
    // first), invalidObservation for a value out of range, a route other
    // than the built-in one at either end, or a fingerprint outside 1...128
    // bytes.
    void validate() const;
    // 0...1: √(signal × multipath × clock confidence) × how small the
    // uncertainty is against the distance. 6 dB or less, or an uncertainty
    // of a fifth of the distance or more, weighs nothing.
    double rangeWeight() const;

    bool operator==(const AcousticRangeObservation&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticRangeObservation);

}  // namespace quorvel
