/*
 * Checks one speaker's timing figures and sums them into two separate latencies: transport up to
 * scheduling, and arrival from output to listener. The measurement basis decides both which fields
 * must be present and which ones the arrival sum reads. The sums do not check their inputs, so
 * their results are bounded only for a state that passes validate().
 */
#include "core/acoustic/speaker_timing_state.hpp"

#include "core/acoustic/adaptive_acoustic_space_limits.hpp"
#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerTimingState, route, networkOneWayMilliseconds,
                    networkJitterMarginMilliseconds, decodeAndSchedulingMilliseconds,
                    outputPresentationLatencyMilliseconds, acousticPropagationMilliseconds,
                    measuredEndToEndArrivalMilliseconds, arrivalMeasurementBasis,
                    manualTrimMilliseconds, confidence)

void SpeakerTimingState::validate() const {
    using namespace AdaptiveAcousticSpaceLimits;
    constexpr double longest = maximumTimingComponentMilliseconds;
    const bool componentsHold = within(networkOneWayMilliseconds, 0, longest) &&
                                within(networkJitterMarginMilliseconds, 0, longest) &&
                                within(decodeAndSchedulingMilliseconds, 0, longest) &&
                                within(outputPresentationLatencyMilliseconds, 0, longest) &&
                                within(acousticPropagationMilliseconds, 0, longest);
    const bool trimHolds = within(manualTrimMilliseconds, minimumManualTrimMilliseconds,
                                  maximumManualTrimMilliseconds);
    // The basis and the measured figure must agree: a figure left over under the decomposed basis
    // is refused just like a missing one under the end-to-end basis. The has_value() test comes
    // first so that the dereference is valid.
    const bool basisHolds =
        arrivalMeasurementBasis == ArrivalMeasurementBasis::decomposedOutputAndPropagation
            ? !measuredEndToEndArrivalMilliseconds.has_value()
            : measuredEndToEndArrivalMilliseconds.has_value() &&
                  within(*measuredEndToEndArrivalMilliseconds, 0, longest);
    if (!componentsHold || !trimHolds || !within(confidence, 0, 1) || !basisHolds) {
        throw AdaptiveAcousticSpaceValidationError(
            AdaptiveAcousticSpaceValidationErrorCase::invalidTiming);
    }
}

// For example, 12 ms network, 5 ms margin and 8 ms decoding give 25 ms. Output latency belongs to
// the arrival sum instead, so adding the two results counts nothing twice.
double SpeakerTimingState::transportLatencyMilliseconds() const {
    return networkOneWayMilliseconds + networkJitterMarginMilliseconds +
           decodeAndSchedulingMilliseconds;
}

double SpeakerTimingState::acousticArrivalMilliseconds() const {
    // With 20 ms output, 10 ms propagation and a -5 ms trim the arrival is 25 ms. A large negative
    // trim can take the result below zero.
    if (arrivalMeasurementBasis == ArrivalMeasurementBasis::decomposedOutputAndPropagation) {
        return outputPresentationLatencyMilliseconds + acousticPropagationMilliseconds +
               manualTrimMilliseconds;
    }
    // The output and propagation fields are left out, since the measured figure stands in for
    // both: 40 ms measured with a -5 ms trim gives 35 ms.
    return measuredEndToEndArrivalMilliseconds.value_or(0) + manualTrimMilliseconds;
}

}  // namespace quorvel
