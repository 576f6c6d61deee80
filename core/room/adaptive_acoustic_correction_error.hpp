#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a room-correction step was refused: a measurement, a context, a
// missing approval, a speaker that moved on, or a feedback observation. No
// text of its own: callers show their own.
enum class AdaptiveAcousticCorrectionErrorCase {
    invalidMeasurement,
    duplicateBand,
    invalidContext,
    userApprovalRequired,
    contextChanged,
    invalidFeedbackObservation,
};

QUORVEL_ENUM_NAMES(AdaptiveAcousticCorrectionErrorCase, "invalidMeasurement", "duplicateBand",
                   "invalidContext", "userApprovalRequired", "contextChanged",
                   "invalidFeedbackObservation");

using AdaptiveAcousticCorrectionError = CaseError<AdaptiveAcousticCorrectionErrorCase>;

}  // namespace quorvel
