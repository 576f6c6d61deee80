#include "core/listener/speaker_placement_motion_report.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerPlacementMotionEvidence, deviceID, placementRevision,
                    attitudeDeltaDegrees, peakUserAccelerationG, peakRotationRateRadiansPerSecond,
                    stableDurationMilliseconds, sensorAvailable)

QUORVEL_JSON_FIELDS(SpeakerPlacementMotionReport, deviceSessionID, evidence)

}  // namespace quorvel
