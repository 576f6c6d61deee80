// The checks of the room-measurement messages, each in its fixed order: the
// first failing rule decides the error and nothing is repaired.

#include <array>

#include "core/acoustic/acoustic_calibration_error.hpp"
#include "core/room/room_acoustic_measurement_limits.hpp"
#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/room/room_acoustic_measurement_protocol_error.hpp"
#include "core/support/bounds.hpp"

namespace quorvel {

namespace {

using Case = RoomAcousticMeasurementProtocolErrorCase;
namespace Limits = RoomAcousticMeasurementLimits;

// Never returns, so a check may rely on each rule above it having held.
[[noreturn]] void fail(Case c) {
    throw RoomAcousticMeasurementProtocolError(c);
}

// The phases that must carry a failure. The status check compares this answer for equality, so a
// failure is demanded in these two and refused in the others.
bool isPhaseWithFailure(RoomAcousticMeasurementPhase phase) {
    return phase == RoomAcousticMeasurementPhase::rejected ||
           phase == RoomAcousticMeasurementPhase::failed;
}

// Checks a start on its own, for a control message that has no request beside it. Each broken rule
// gives invalidContext, a wrong version included, whereas RoomAcousticMeasurementStart::validate
// tells the cases apart. Whether the identifiers belong to a given request is not decided here.
void checkStartFields(const RoomAcousticMeasurementStart& start) {
    if (start.protocolVersion != Limits::protocolVersion) fail(Case::invalidContext);
    if (start.sessionID.isZero() || start.challengeID.isZero() ||
        start.measurementDeviceID.isZero() || start.speakerDeviceID.isZero()) {
        fail(Case::invalidContext);
    }
    if (start.measurementDeviceID == start.speakerDeviceID) fail(Case::invalidContext);
    if (start.clockSessionID.isZero() || start.clockGeneration.isZero() ||
        start.clockCalibrationID.isZero()) {
        fail(Case::invalidContext);
    }
    if (start.targetHostEmissionTimeNanoseconds == 0) fail(Case::invalidContext);
}

// The order of the bands is free. The count is tested first, so five entries fail at once, and six
// entries with one band twice fail in the loop, since another band must then be missing.
void checkBandCoverage(const std::vector<AcousticBandResponseMeasurement>& bands) {
    if (bands.size() != static_cast<std::size_t>(Limits::requiredBandCount)) {
        fail(Case::incompleteFrequencyResponse);
    }
    // Six entries, pairwise distinct bands out of six cases: the set is then
    // all six.
    std::array<bool, 6> seen{};
    for (const auto& entry : bands) {
        auto index = static_cast<std::size_t>(entry.band);
        // The range test has to come before the lookup: an enum value outside the six cases would
        // otherwise index past the array. A negative value turns into a huge index in the cast and
        // is caught by the same test.
        if (index >= seen.size() || seen[index]) fail(Case::incompleteFrequencyResponse);
        seen[index] = true;
    }
}

}  // namespace

// Each group of fields has its own error, so the order decides what a request with several faults
// reports.
void RoomAcousticMeasurementRequest::validate() const {
    if (protocolVersion != Limits::protocolVersion) fail(Case::unsupportedVersion);
    if (sessionID.isZero() || challengeID.isZero() || measurementDeviceID.isZero() ||
        speakerDeviceID.isZero()) {
        fail(Case::invalidIdentifier);
    }
    // Runs after the zero checks, so two zero device identifiers give invalidIdentifier and not
    // invalidParticipants.
    if (measurementDeviceID == speakerDeviceID) fail(Case::invalidParticipants);
    // The length must be exact, and the bytes themselves are not looked at.
    if (sessionBindingToken.size() != Limits::sessionBindingTokenByteCount) {
        fail(Case::invalidSessionBinding);
    }
    if (placementRevision == 0) fail(Case::invalidContext);
    if (speakerRouteFingerprint.empty() ||
        speakerRouteFingerprint.size() > Limits::maximumRouteFingerprintByteCount) {
        fail(Case::invalidContext);
    }
    // Both ends of the range are accepted.
    if (captureDurationMilliseconds < Limits::minimumCaptureDurationMilliseconds ||
        captureDurationMilliseconds > Limits::maximumCaptureDurationMilliseconds) {
        fail(Case::invalidContext);
    }
    // The signal's own check throws another error type. It is translated here so that the caller
    // sees a protocol error; exceptions of other types pass through unchanged.
    try {
        signal.validate(Limits::signalCheckSampleRate);
    } catch (const AcousticCalibrationError&) {
        fail(Case::invalidSignal);
    }
    // The first two flags must be true and the third false. A message that leaves any of them the
    // wrong way round is refused, not corrected.
    if (!requiresLocalUserApproval || !rawAudioMustRemainOnDevice ||
        automaticCorrectionApplicationAllowed) {
        fail(Case::rawAudioPolicyViolation);
    }
}

// The request is checked first, so a broken request reports its own error before a field of the
// start is read.
void RoomAcousticMeasurementStart::validate(const RoomAcousticMeasurementRequest& request) const {
    request.validate();
    if (protocolVersion != Limits::protocolVersion) fail(Case::unsupportedVersion);
    // Equality with a request that has just passed also proves that these identifiers are not zero
    // and that the two devices differ, so neither is tested again.
    if (sessionID != request.sessionID || challengeID != request.challengeID ||
        measurementDeviceID != request.measurementDeviceID ||
        speakerDeviceID != request.speakerDeviceID) {
        fail(Case::mismatchedReport);
    }
    if (clockSessionID.isZero() || clockGeneration.isZero() || clockCalibrationID.isZero()) {
        fail(Case::invalidContext);
    }
    if (targetHostEmissionTimeNanoseconds == 0) fail(Case::invalidContext);
}

void RoomAcousticMeasurementControl::validate() const {
    if (const auto* prepare = std::get_if<Prepare>(&value)) {
        prepare->request.validate();
    } else if (const auto* startAt = std::get_if<StartAt>(&value)) {
        // No request is at hand here, so a start that passes must still be checked against its
        // request through its own validate.
        checkStartFields(startAt->start);
    } else {
        // With the other two ruled out, the value must be a Cancel; std::get would throw
        // std::bad_variant_access for anything else.
        const auto& cancel = std::get<Cancel>(value);
        if (cancel.protocolVersion != Limits::protocolVersion || cancel.sessionID.isZero() ||
            cancel.challengeID.isZero() || cancel.measurementDeviceID.isZero()) {
            fail(Case::invalidContext);
        }
    }
}

void RoomAcousticMeasurementStatus::validate() const {
    if (protocolVersion != Limits::protocolVersion) fail(Case::invalidContext);
    if (sessionID.isZero() || challengeID.isZero() || measurementDeviceID.isZero()) {
        fail(Case::invalidContext);
    }
    // Works in both directions: a failed phase without a failure is refused, and so is a failure
    // attached to a phase that is neither rejected nor failed.
    if (failure.has_value() != isPhaseWithFailure(phase)) fail(Case::invalidContext);
}

void RoomAcousticMeasurementReport::validate(const RoomAcousticMeasurementRequest& request) const {
    request.validate();
    if (protocolVersion != Limits::protocolVersion) fail(Case::unsupportedVersion);
    // The placement, route and mode are compared as well as the identifiers, so a report taken
    // before the placement revision changed is refused even when its session and challenge still
    // agree.
    if (sessionID != request.sessionID || challengeID != request.challengeID ||
        measurementDeviceID != request.measurementDeviceID ||
        speakerDeviceID != request.speakerDeviceID ||
        placementRevision != request.placementRevision ||
        speakerRouteFingerprint != request.speakerRouteFingerprint ||
        optimizationMode != request.optimizationMode) {
        fail(Case::mismatchedReport);
    }
    if (!within(directPathDelayMilliseconds, Limits::minimumDirectPathDelayMilliseconds,
                Limits::maximumDirectPathDelayMilliseconds) ||
        !within(relativeLevelDBFS, Limits::minimumRelativeLevelDBFS,
                Limits::maximumRelativeLevelDBFS) ||
        !within(signalToNoiseRatioDB, Limits::minimumSignalToNoiseRatioDB,
                Limits::maximumSignalToNoiseRatioDB) ||
        !within(confidence, 0, 1)) {
        fail(Case::invalidMeasurement);
    }
    if (!rawAudioWasDiscarded || !requiresUserReview || automaticCorrectionApplicationAllowed) {
        fail(Case::rawAudioPolicyViolation);
    }
    // Coverage comes before the values, so a report that lacks one band and has another out of
    // bounds gives incompleteFrequencyResponse.
    checkBandCoverage(bandMeasurements);
    for (const auto& entry : bandMeasurements) {
        if (!entry.valuesAreWithinBounds()) fail(Case::invalidMeasurement);
    }
}

}  // namespace quorvel
