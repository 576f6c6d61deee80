/*
 * Checks the motion evidence a device reports about itself and decides from it whether its
 * placement still holds. A report is its evidence plus the device session it belongs to, and its
 * check ends with the evidence's own. decide() works on the evidence alone and validates it again,
 * so it needs no earlier check by the caller.
 */
#include "core/listener/speaker_placement_motion_report.hpp"

#include <cmath>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_acoustic_localization_limits.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerPlacementMotionEvidence, deviceID, placementRevision,
                    attitudeDeltaDegrees, peakUserAccelerationG, peakRotationRateRadiansPerSecond,
                    stableDurationMilliseconds, sensorAvailable)

QUORVEL_JSON_FIELDS(SpeakerPlacementMotionReport, deviceSessionID, evidence)

namespace {

using Case = ListenerAcousticLocalizationErrorCase;

}  // namespace

// The ranges are tested whether or not a sensor is available, so evidence without one must still
// carry values within them.
void SpeakerPlacementMotionEvidence::validate() const {
    // Every fault is the same case, the missing device included.
    const bool holds =
        !deviceID.isZero() && placementRevision != 0 &&
        finiteWithin(attitudeDeltaDegrees, 0, 180) && finiteWithin(peakUserAccelerationG, 0, 20) &&
        finiteWithin(peakRotationRateRadiansPerSecond, 0, 100) && stableDurationMilliseconds >= 0;
    if (!holds) throw ListenerAcousticLocalizationError(Case::invalidObservation);
}

void SpeakerPlacementMotionReport::validate() const {
    // The session has a case of its own and is tested first, which keeps a missing binding
    // distinct from faulty evidence.
    if (deviceSessionID.isZero()) {
        throw ListenerAcousticLocalizationError(Case::invalidSessionBinding);
    }
    evidence.validate();
}

namespace SpeakerPlacementChangeDetector {

SpeakerPlacementChangeDecision decide(const SpeakerPlacementMotionEvidence& evidence) {
    namespace Limits = ListenerAcousticLocalizationLimits;
    evidence.validate();
    // One reading at or above its limit is enough. Without a sensor the readings do not count, and
    // the answer is unchanged even for a turn of 180 degrees.
    const bool significant =
        evidence.sensorAvailable &&
        (evidence.attitudeDeltaDegrees >= Limits::placementAttitudeChangeDegrees ||
         evidence.peakUserAccelerationG >= Limits::placementAccelerationG ||
         evidence.peakRotationRateRadiansPerSecond >=
             Limits::placementRotationRateRadiansPerSecond);
    if (!significant) return SpeakerPlacementChangeDecision::unchanged;
    // How long the device has been still matters only after a significant motion; a duration
    // exactly at the limit already asks for recalibration.
    return evidence.stableDurationMilliseconds < Limits::placementStableDurationMilliseconds
               ? SpeakerPlacementChangeDecision::waitUntilStable
               : SpeakerPlacementChangeDecision::recalibrationRequired;
}

}  // namespace SpeakerPlacementChangeDetector

}  // namespace quorvel
