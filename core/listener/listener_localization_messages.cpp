#include "core/listener/listener_localization_messages.hpp"

#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ListenerLocalizationRequest, sessionID, challengeID, cue, searchRegion,
                    allowsAutomaticGeometryCompensation)

QUORVEL_JSON_FIELDS(ListenerMicrophoneCaptureRequest, localization, deviceSessionID, receiverID,
                    clockCalibrationID, placementRevision, captureDurationMilliseconds,
                    requiresLocalUserApproval, rawAudioMustRemainOnDevice)

QUORVEL_JSON_UNLABELLED(ListenerLocalizationControl::Prepare, request)
QUORVEL_JSON_FIELDS(ListenerLocalizationControl::Begin, sessionID, challengeID, deviceSessionID,
                    receiverID, clockCalibrationID)
QUORVEL_JSON_FIELDS(ListenerLocalizationControl::Cancel, sessionID, challengeID, deviceSessionID,
                    receiverID)

namespace {
constexpr std::array<std::string_view, 3> kListenerLocalizationControlCases{"prepare", "begin",
                                                                            "cancel"};
}  // namespace

QUORVEL_JSON_ONE_OF(ListenerLocalizationControl, value, kListenerLocalizationControlCases)

QUORVEL_JSON_FIELDS(ListenerLocalizationStatus, sessionID, challengeID, deviceSessionID, receiverID,
                    phase, failure)

QUORVEL_JSON_FIELDS(ListenerArrivalObservation, sessionID, challengeID, deviceSessionID,
                    clockCalibrationID, microphoneID, arrivalMasterTimeNanoseconds, inputRoute,
                    placementRevision, inputLatencyMilliseconds, signalToNoiseRatioDB,
                    onsetConfidence, peakDBFS, clockConfidence, clockUncertaintyMilliseconds)

}  // namespace quorvel
