#pragma once

#include <optional>

#include "core/acoustic/acoustic_audio_route_kind.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// How a speaker's arrival time at the listener is known: as output latency
// plus the sound's flight, or as one measured end-to-end figure.
enum class ArrivalMeasurementBasis {
    decomposedOutputAndPropagation,
    measuredEndToEnd,
};

QUORVEL_ENUM_NAMES(ArrivalMeasurementBasis, "decomposedOutputAndPropagation", "measuredEndToEnd");

// The timing of one speaker's sound on its way from the common clock to the
// listener, in milliseconds. Plain value; any thread.
struct SpeakerTimingState {
    AcousticAudioRouteKind route = AcousticAudioRouteKind::builtIn;
    double networkOneWayMilliseconds = 0;
    double networkJitterMarginMilliseconds = 0;
    double decodeAndSchedulingMilliseconds = 0;
    double outputPresentationLatencyMilliseconds = 0;
    double acousticPropagationMilliseconds = 0;
    // Present exactly when the basis is measuredEndToEnd.
    std::optional<double> measuredEndToEndArrivalMilliseconds;
    ArrivalMeasurementBasis arrivalMeasurementBasis =
        ArrivalMeasurementBasis::decomposedOutputAndPropagation;
    double manualTrimMilliseconds = 0;
    double confidence = 0;

    // Throws AdaptiveAcousticSpaceValidationError(invalidTiming) unless every
    // component lies within 0...1000 ms, the trim within −100...100 ms, the
    // confidence within 0...1 and the measured arrival is present (within
    // 0...1000 ms) exactly for the end-to-end basis.
    void validate() const;

    // Network one-way delay, jitter margin and decoding with scheduling.
    double transportLatencyMilliseconds() const;
    // From presentation to the listener's ear, the user's trim included; a
    // missing end-to-end figure counts as 0.
    double acousticArrivalMilliseconds() const;

    bool operator==(const SpeakerTimingState&) const = default;
};

QUORVEL_JSON_DECLARE(SpeakerTimingState);

}  // namespace quorvel
