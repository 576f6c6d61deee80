#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why an exchange, an estimate, a mapping or a presentation deadline was
// refused. It carries no user-facing text: callers show their own words.
enum class DistributedAudioSynchronizationErrorCase {
    invalidSequence,
    invalidTimestampOrder,
    invalidRoundTrip,
    insufficientObservations,
    duplicateSequence,
    observationSpanTooShort,
    excessiveClockDrift,
    excessiveClockUncertainty,
    invalidClockMapping,
    invalidPresentationDeadline,
};

QUORVEL_ENUM_NAMES(DistributedAudioSynchronizationErrorCase, "invalidSequence",
                   "invalidTimestampOrder", "invalidRoundTrip", "insufficientObservations",
                   "duplicateSequence", "observationSpanTooShort", "excessiveClockDrift",
                   "excessiveClockUncertainty", "invalidClockMapping",
                   "invalidPresentationDeadline");

using DistributedAudioSynchronizationError = CaseError<DistributedAudioSynchronizationErrorCase>;

}  // namespace quorvel
