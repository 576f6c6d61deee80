/*
 * Checks one detected arrival, derives its delay from two instants on the same clock and rates its
 * quality. The delay feeds validate, which turns an out-of-range one into an error, while
 * qualityWeight does no checking and expects values that validate has accepted.
 */
#include "core/spatial/reference_acoustic_arrival_observation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/spatial/acoustic_output_skew_error.hpp"
#include "core/spatial/acoustic_output_skew_limits.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ReferenceAcousticArrivalObservation, sessionID, roundID, measurementID,
                    referenceDeviceID, speakerDeviceID, placementRevision, microphoneRouteRevision,
                    routeFingerprint, targetPresentationTimeNanoseconds,
                    detectedArrivalMasterTimeNanoseconds, onsetUncertaintyMilliseconds,
                    signalToNoiseRatioDB, multipathQuality, clockConfidence)

void ReferenceAcousticArrivalObservation::validate() const {
    using Error = AcousticOutputSkewError;
    using Case = AcousticOutputSkewErrorCase;
    using namespace AcousticOutputSkewLimits;
    if (sessionID.isZero() || roundID.isZero() || measurementID.isZero() ||
        referenceDeviceID.isZero() || speakerDeviceID.isZero() ||
        referenceDeviceID == speakerDeviceID || placementRevision == 0 ||
        microphoneRouteRevision.isZero() || targetPresentationTimeNanoseconds == 0) {
        throw Error(Case::invalidIdentifier);
    }
    // The ordering test comes first and ends the chain, so the delay is computed here only when
    // the detection is not before the target.
    const bool holds =
        detectedArrivalMasterTimeNanoseconds >= targetPresentationTimeNanoseconds &&
        within(arrivalDelayMilliseconds(), 0, maximumArrivalDelayMilliseconds) &&
        within(onsetUncertaintyMilliseconds, 0, maximumAcceptedOnsetUncertaintyMilliseconds) &&
        within(signalToNoiseRatioDB, 8, 120) && within(multipathQuality, 0.15, 1) &&
        within(clockConfidence, 0, 1) && !routeFingerprint.empty() &&
        routeFingerprint.size() <= 128;
    if (!holds) throw Error(Case::invalidObservation);
}

double ReferenceAcousticArrivalObservation::arrivalDelayMilliseconds() const {
    // Without this test the unsigned subtraction would wrap to an enormous positive delay.
    if (detectedArrivalMasterTimeNanoseconds < targetPresentationTimeNanoseconds) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // The difference of two unsigned instants never passes through a signed
    // integer, so no pair of them overflows.
    const std::uint64_t difference =
        detectedArrivalMasterTimeNanoseconds - targetPresentationTimeNanoseconds;
    // Nanoseconds to milliseconds, keeping the fraction: 2,500,000 becomes 2.5.
    return static_cast<double>(difference) / 1'000'000;
}

// Onset multiplies the result instead of joining the minimum, so it lowers even an otherwise
// limited score. At 19 dB the signal is 11 / 22 = 0.5 and 5 ms of onset uncertainty gives 0.75;
// with clock 0.9 and multipath 0.8 the weight is 0.75 × 0.5 = 0.375. An uncertainty of 20 ms or
// more gives 0.
double ReferenceAcousticArrivalObservation::qualityWeight() const {
    const double signal = unitClamped((signalToNoiseRatioDB - 8) / 22);
    const double onset = unitClamped(1 - onsetUncertaintyMilliseconds / 20);
    return unitClamped(onset * std::min({clockConfidence, multipathQuality, signal}));
}

}  // namespace quorvel
