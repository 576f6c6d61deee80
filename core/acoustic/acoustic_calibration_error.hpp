#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a chirp-measurement payload, a pair of observations, a chirp or a
// detection was refused. No user-facing text: the host's flows show their own.
enum class AcousticCalibrationErrorCase {
    invalidIdentifier,
    identicalParticipants,
    invalidSessionToken,
    invalidTiming,
    invalidSignal,
    invalidRole,
    invalidObservation,
    mismatchedObservation,
    signalNotFound,
    invalidClockBinding,
    invalidStart,
};

QUORVEL_ENUM_NAMES(AcousticCalibrationErrorCase, "invalidIdentifier", "identicalParticipants",
                   "invalidSessionToken", "invalidTiming", "invalidSignal", "invalidRole",
                   "invalidObservation", "mismatchedObservation", "signalNotFound",
                   "invalidClockBinding", "invalidStart");

using AcousticCalibrationError = CaseError<AcousticCalibrationErrorCase>;

}  // namespace quorvel
