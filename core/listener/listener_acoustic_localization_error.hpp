#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a listener-localization check refused its input: identifiers,
// participants, routes, placements, the search region, observations,
// session bindings, timing, stale placements, impossible arrivals, a
// microphone geometry without a unique answer, or no position at all. It
// carries no text: whoever catches it shows words of its own.
enum class ListenerAcousticLocalizationErrorCase {
    invalidIdentifier,
    invalidParticipantCount,
    duplicateParticipant,
    participantMismatch,
    unsupportedAudioRoute,
    invalidPlacement,
    invalidSearchRegion,
    invalidObservation,
    invalidSessionBinding,
    invalidTiming,
    stalePlacementRevision,
    impossibleArrivalDifference,
    ambiguousMicrophoneGeometry,
    positionUnavailable,
};

QUORVEL_ENUM_NAMES(ListenerAcousticLocalizationErrorCase, "invalidIdentifier",
                   "invalidParticipantCount", "duplicateParticipant", "participantMismatch",
                   "unsupportedAudioRoute", "invalidPlacement", "invalidSearchRegion",
                   "invalidObservation", "invalidSessionBinding", "invalidTiming",
                   "stalePlacementRevision", "impossibleArrivalDifference",
                   "ambiguousMicrophoneGeometry", "positionUnavailable");

using ListenerAcousticLocalizationError = CaseError<ListenerAcousticLocalizationErrorCase>;

}  // namespace quorvel
