#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a positioning check refused its input: clocks, latencies, two-way
// exchanges, distances, matrices and geometry evidence. It carries no
// user-facing text: the host's flows show their own words.
enum class SpatialPositioningErrorCase {
    invalidSessionID,
    invalidChallengeID,
    invalidParticipantCount,
    duplicateParticipant,
    unknownParticipant,
    identicalParticipants,
    duplicateChallenge,
    invalidSampleClock,
    excessiveClockDrift,
    invalidLatency,
    unsupportedAudioRoute,
    invalidTiming,
    invalidSignalQuality,
    invalidDistance,
    tooManyExchanges,
    incompleteDistanceMatrix,
    missingBidirectionalSamples,
    inconsistentBidirectionalRange,
    invalidDirectionalEvidence,
    invalidManualAnchor,
    ambiguousTopology,
};

QUORVEL_ENUM_NAMES(SpatialPositioningErrorCase, "invalidSessionID", "invalidChallengeID",
                   "invalidParticipantCount", "duplicateParticipant", "unknownParticipant",
                   "identicalParticipants", "duplicateChallenge", "invalidSampleClock",
                   "excessiveClockDrift", "invalidLatency", "unsupportedAudioRoute",
                   "invalidTiming", "invalidSignalQuality", "invalidDistance", "tooManyExchanges",
                   "incompleteDistanceMatrix", "missingBidirectionalSamples",
                   "inconsistentBidirectionalRange", "invalidDirectionalEvidence",
                   "invalidManualAnchor", "ambiguousTopology");

using SpatialPositioningError = CaseError<SpatialPositioningErrorCase>;

}  // namespace quorvel
