/*
 * Defines the JSON fields of the localization messages and the checks that decide whether a
 * message may be used. A check stops at its first fault and throws that fault's case, so the order
 * of the tests decides which error a message with several faults reports. The checks nest: a
 * capture request first validates the attempt it carries, which in turn validates its search
 * region. ListenerLocalizationControl has its JSON form here, while its validate() is defined next
 * to the microphone placement's.
 */
#include "core/listener/listener_localization_messages.hpp"

#include <cmath>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_acoustic_localization_limits.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

namespace {

using Case = ListenerAcousticLocalizationErrorCase;
namespace Limits = ListenerAcousticLocalizationLimits;

[[noreturn]] void fail(Case c) {
    throw ListenerAcousticLocalizationError(c);
}

}  // namespace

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
// The labels stand in the order of the variant's alternatives, Prepare, Begin and Cancel; keep the
// two in step when either changes.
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

void ListenerLocalizationRequest::validate() const {
    // Tested before the region, so a request with both faults reports the identifier.
    if (sessionID.isZero() || challengeID.isZero()) fail(Case::invalidIdentifier);
    searchRegion.validate();
}

void ListenerMicrophoneCaptureRequest::validate() const {
    localization.validate();
    // Revision 0 is the field's default and counts as not set, just as a zero identifier does.
    if (deviceSessionID.isZero() || receiverID.isZero() || clockCalibrationID.isZero() ||
        placementRevision == 0) {
        fail(Case::invalidSessionBinding);
    }
    // Both ends are allowed: 1,200 and 3,000 ms pass, 1,199 and 3,001 ms do not. The limits are
    // cast to the duration's own unsigned type, so the comparison does not mix signedness.
    const bool windowHolds =
        captureDurationMilliseconds >=
            static_cast<std::uint64_t>(Limits::minimumCaptureDurationMilliseconds) &&
        captureDurationMilliseconds <=
            static_cast<std::uint64_t>(Limits::maximumCaptureDurationMilliseconds);
    // Both flags default to false, so a sender has to set them explicitly. A missing flag throws
    // the same case as a bad window, and the error alone does not tell them apart.
    if (!windowHolds || !requiresLocalUserApproval || !rawAudioMustRemainOnDevice) {
        fail(Case::invalidTiming);
    }
}

void ListenerLocalizationStatus::validate() const {
    if (sessionID.isZero() || challengeID.isZero() || deviceSessionID.isZero() ||
        receiverID.isZero()) {
        fail(Case::invalidObservation);
    }
    // The two conditions must agree: a rejected status without a failure throws, and so does a
    // completed or cancelled one that carries a failure.
    const bool needsFailure =
        phase == ListenerLocalizationPhase::rejected || phase == ListenerLocalizationPhase::failed;
    if (needsFailure != failure.has_value()) fail(Case::invalidObservation);
}

void ListenerArrivalObservation::validate() const {
    if (sessionID.isZero() || challengeID.isZero() || deviceSessionID.isZero() ||
        clockCalibrationID.isZero() || microphoneID.isZero()) {
        fail(Case::invalidObservation);
    }
    // Zero is the default and stands for no measured arrival.
    if (arrivalMasterTimeNanoseconds == 0) fail(Case::invalidObservation);
    // The lowest peak allowed, −120 dBFS, equals the least the onset detector can report, 20 ·
    // log10(0.000001). The upper end of 6 dBFS leaves room for samples up to about twice full
    // scale.
    const bool measurementsHold =
        finiteWithin(inputLatencyMilliseconds, 0, Limits::maximumInputLatencyMilliseconds) &&
        finiteWithin(signalToNoiseRatioDB, -20.0, 120.0) && finiteWithin(onsetConfidence, 0, 1.0) &&
        finiteWithin(peakDBFS, -120.0, 6.0) && finiteWithin(clockConfidence, 0, 1.0) &&
        finiteWithin(clockUncertaintyMilliseconds, 0, Limits::maximumClockUncertaintyMilliseconds);
    if (!measurementsHold || placementRevision == 0) fail(Case::invalidObservation);
    // Last, so that a foreign input that is also broken reads as broken.
    if (inputRoute != AcousticAudioRouteKind::builtIn) fail(Case::unsupportedAudioRoute);
}

}  // namespace quorvel
