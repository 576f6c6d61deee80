#pragma once

#include <exception>
#include <string>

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

class DistributedAudioSynchronizationError : public std::exception {
public:
    explicit DistributedAudioSynchronizationError(DistributedAudioSynchronizationErrorCase c)
        : case_(c), what_("DistributedAudioSynchronizationError." + std::string(caseName(c))) {}
    DistributedAudioSynchronizationErrorCase errorCase() const { return case_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    DistributedAudioSynchronizationErrorCase case_;
    std::string what_;
};

}  // namespace quorvel
