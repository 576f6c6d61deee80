/*
 * Checks one measured distance between two devices and turns its quality figures into a single
 * weight. validate() tests identity before the measured values, so a record wrong in both ways
 * reports the identifier. rangeWeight() does not repeat those checks and expects values that
 * validate() accepts: a negative quality figure would make the square root NaN.
 */
#include "core/spatial/acoustic_range_observation.hpp"

#include <algorithm>
#include <cmath>

#include "core/spatial/adaptive_acoustic_geometry_error.hpp"
#include "core/spatial/adaptive_acoustic_geometry_limits.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticRangeObservation, sessionID, measurementID, sourceID, destinationID,
                    directPathDistanceMeters, uncertaintyMeters, signalToNoiseRatioDB,
                    multipathQuality, clockConfidence, sourceRoute, destinationRoute,
                    routeFingerprint, placementRevision)

void AcousticRangeObservation::validate() const {
    using Error = AdaptiveAcousticGeometryError;
    using Case = AdaptiveAcousticGeometryErrorCase;
    using namespace AdaptiveAcousticGeometryLimits;
    if (sessionID.isZero() || measurementID.isZero() || sourceID.isZero() ||
        destinationID.isZero() || sourceID == destinationID || placementRevision == 0) {
        throw Error(Case::invalidIdentifier);
    }
    const bool holds =
        within(directPathDistanceMeters, minimumDistanceMeters, maximumDistanceMeters) &&
        within(uncertaintyMeters, minimumUncertaintyMeters, maximumUncertaintyMeters) &&
        within(signalToNoiseRatioDB, minimumSignalToNoiseRatioDB, maximumSignalToNoiseRatioDB) &&
        within(multipathQuality, 0, 1) && within(clockConfidence, 0, 1) &&
        sourceRoute == AcousticAudioRouteKind::builtIn &&
        destinationRoute == AcousticAudioRouteKind::builtIn &&
        routeFingerprint.size() >= minimumRouteFingerprintByteCount &&
        routeFingerprint.size() <= maximumRouteFingerprintByteCount;
    if (!holds) throw Error(Case::invalidObservation);
}

double AcousticRangeObservation::rangeWeight() const {
    // Linear from 0 at 6 dB to 1 at 30 dB, so 18 dB gives 0.5.
    const double signal = unitClamped((signalToNoiseRatioDB - 6) / 24);
    // The floor of 0.05 m keeps the division finite at distance zero. An uncertainty of 0.1 m at 2
    // m is 0.05 of the distance, which gives a precision of 0.75.
    const double relative = uncertaintyMeters / std::max(directPathDistanceMeters, 0.05);
    const double precision = unitClamped(1 - relative / 0.2);
    return unitClamped(std::sqrt(signal * multipathQuality * clockConfidence) * precision);
}

}  // namespace quorvel
