#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why an output-skew run, one of its observations or its analysis was
// refused. No text of its own: whoever shows it supplies its words.
enum class AcousticOutputSkewErrorCase {
    invalidIdentifier,
    invalidSpeakerCount,
    duplicateSpeaker,
    unexpectedSpeaker,
    invalidObservation,
    duplicateMeasurement,
    incompleteRound,
    mismatchedBinding,
    mismatchedPresentationTime,
    tooManyRounds,
};

QUORVEL_ENUM_NAMES(AcousticOutputSkewErrorCase, "invalidIdentifier", "invalidSpeakerCount",
                   "duplicateSpeaker", "unexpectedSpeaker", "invalidObservation",
                   "duplicateMeasurement", "incompleteRound", "mismatchedBinding",
                   "mismatchedPresentationTime", "tooManyRounds");

using AcousticOutputSkewError = CaseError<AcousticOutputSkewErrorCase>;

}  // namespace quorvel
