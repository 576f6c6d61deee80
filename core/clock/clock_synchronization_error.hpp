/*
 * Names the reasons for which the clock synchronization service refuses a call, and the exception
 * type that carries one of them.
 */
#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Refusals of the clock synchronization service. No user-facing text.
enum class ClockSynchronizationErrorCase {
    invalidConfiguration,
    invalidIdentifier,
    unknownNode,
    sessionMismatch,
    // The caller's generation is not the node's current one, as after a session was begun anew.
    staleGeneration,
    outstandingProbeLimitReached,
    sequenceExhausted,
    probeNotPending,
    probeSendTimeMismatch,
    calibrationUnavailable,
    staleCalibration,
};

// The strings stand in the enumerators' order; keep both lists in step.
QUORVEL_ENUM_NAMES(ClockSynchronizationErrorCase, "invalidConfiguration", "invalidIdentifier",
                   "unknownNode", "sessionMismatch", "staleGeneration",
                   "outstandingProbeLimitReached", "sequenceExhausted", "probeNotPending",
                   "probeSendTimeMismatch", "calibrationUnavailable", "staleCalibration");

using ClockSynchronizationError = CaseError<ClockSynchronizationErrorCase>;

}  // namespace quorvel
