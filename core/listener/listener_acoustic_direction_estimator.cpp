/*
 * Judges from one sound's arrival at two microphones which of them is closer to its source.
 * estimate() checks the input, orders the pair by identifier, corrects each arrival for input
 * latency and converts the time difference into metres. The weaker quality() and the summed clock
 * uncertainty then decide whether the result counts as a direction; it never carries a position.
 */
#include "core/listener/listener_acoustic_direction_estimator.hpp"

#include <algorithm>
#include <cmath>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_acoustic_localization_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ListenerDirectionHint, referenceMicrophoneID, otherMicrophoneID,
                    closerMicrophoneID, pathDifferenceMeters)
QUORVEL_JSON_FIELDS(ListenerLocalizationEstimate, sessionID, challengeID, disposition,
                    participantIDs, position, directionHint, residualMeters, confidence,
                    automaticGeometryCompensationAllowed, roomLevelOrEqualizationAllowed)

namespace ListenerAcousticDirectionEstimator {

namespace {

using Case = ListenerAcousticLocalizationErrorCase;
namespace Limits = ListenerAcousticLocalizationLimits;

// The signal-to-noise term is 0 at 6 dB or less, 0.5 at 18 dB and 1 from 30 dB up.
constexpr double kQualitySnrOffsetDB = 6;
constexpr double kQualitySnrSpanDB = 24;
// The uncertainty term falls from 1 at no uncertainty to 0 at 2.5 ms.
constexpr double kQualityUncertaintySpanMilliseconds = 2.5;
// No closer microphone is named for a path difference within this.
constexpr double kDeadBandMeters = 0.03;
constexpr double kNanosecondsPerMillisecond = 1'000'000;

[[noreturn]] void fail(Case c) {
    throw ListenerAcousticLocalizationError(c);
}

// Input latency makes a sound appear later than it arrived, so it is subtracted; otherwise two
// devices with different latencies would show a false path difference.
double correctedArrivalNanoseconds(const ListenerArrivalObservation& observation) {
    return static_cast<double>(observation.arrivalMasterTimeNanoseconds) -
           observation.inputLatencyMilliseconds * kNanosecondsPerMillisecond;
}

}  // namespace

double quality(const ListenerArrivalObservation& observation) {
    const double snrTerm = std::clamp(
        (observation.signalToNoiseRatioDB - kQualitySnrOffsetDB) / kQualitySnrSpanDB, 0.0, 1.0);
    const double uncertaintyTerm = std::clamp(
        1 - observation.clockUncertaintyMilliseconds / kQualityUncertaintySpanMilliseconds, 0.0,
        1.0);
    // The weakest term decides, so strength in one cannot hide weakness in another: confidences of
    // 0.9 and 0.8, 18 dB and 0.5 ms of uncertainty give 0.5.
    return std::min(
        {observation.onsetConfidence, observation.clockConfidence, snrTerm, uncertaintyTerm});
}

ListenerLocalizationEstimate estimate(const ListenerLocalizationRequest& request,
                                      std::span<const ListenerArrivalObservation> observations) {
    request.validate();
    // Must precede the indexing below, which needs exactly two elements.
    if (observations.size() != 2) fail(Case::invalidParticipantCount);
    // UUID text order is the order of the sixteen bytes; equal keys keep
    // their input order.
    const bool swapped = observations[1].microphoneID < observations[0].microphoneID;
    // Ordering by identifier makes the roles, and so the sign of the path difference, independent
    // of the order in which the observations were passed.
    const auto& reference = swapped ? observations[1] : observations[0];
    const auto& other = swapped ? observations[0] : observations[1];
    for (const auto* observation : {&reference, &other}) {
        observation->validate();
        // Arrivals from another session or challenge belong to a different sound, and their
        // difference would mean nothing.
        if (observation->sessionID != request.sessionID ||
            observation->challengeID != request.challengeID) {
            fail(Case::invalidIdentifier);
        }
    }
    if (reference.microphoneID == other.microphoneID) fail(Case::duplicateParticipant);

    // Positive when the sound reached the other microphone later, which puts the reference closer.
    const double delta =
        correctedArrivalNanoseconds(other) - correctedArrivalNanoseconds(reference);
    if (std::fabs(delta) / kNanosecondsPerMillisecond >
        Limits::maximumArrivalDifferenceMilliseconds) {
        fail(Case::impossibleArrivalDifference);
    }
    // The sum covers the worst case, in which the two clocks err in opposite directions.
    const double combinedUncertainty =
        reference.clockUncertaintyMilliseconds + other.clockUncertaintyMilliseconds;
    const double pathDifference = delta / 1'000'000'000 * Limits::speedOfSoundMetersPerSecond;
    const double confidence = std::min(quality(reference), quality(other));
    const bool sufficient =
        confidence >= Limits::minimumDirectionConfidence &&
        combinedUncertainty <= Limits::maximumDirectionClockUncertaintyMilliseconds;
    // The clock uncertainty expressed as a distance, but at least the dead band: a path difference
    // no larger than this could be timing error alone.
    const double floor =
        std::max(combinedUncertainty / 1000 * Limits::speedOfSoundMetersPerSecond, kDeadBandMeters);
    std::optional<DeviceID> closer;
    // With no closer microphone named, the hint still carries the measured path difference.
    if (sufficient && std::fabs(pathDifference) > floor) {
        closer = pathDifference > 0 ? reference.microphoneID : other.microphoneID;
    }
    // Weak evidence is returned as insufficientConfidence, not thrown. The values follow the field
    // order: no position, a residual of 0, and both permissions false whatever the confidence.
    return {
        request.sessionID,
        request.challengeID,
        sufficient ? ListenerLocalizationDisposition::directionalHintOnly
                   : ListenerLocalizationDisposition::insufficientConfidence,
        {reference.microphoneID, other.microphoneID},
        std::nullopt,
        ListenerDirectionHint{reference.microphoneID, other.microphoneID, closer, pathDifference},
        0,
        confidence,
        false,
        false};
}

}  // namespace ListenerAcousticDirectionEstimator

}  // namespace quorvel
