#pragma once

#include <exception>
#include <string>

#include "core/support/enum_names.hpp"

namespace quorvel {

// Refusals of the clock synchronization service. No user-facing text.
enum class ClockSynchronizationErrorCase {
    invalidConfiguration,
    invalidIdentifier,
    unknownNode,
    sessionMismatch,
    staleGeneration,
    outstandingProbeLimitReached,
    sequenceExhausted,
    probeNotPending,
    probeSendTimeMismatch,
    calibrationUnavailable,
    staleCalibration,
};

QUORVEL_ENUM_NAMES(ClockSynchronizationErrorCase, "invalidConfiguration", "invalidIdentifier",
                   "unknownNode", "sessionMismatch", "staleGeneration",
                   "outstandingProbeLimitReached", "sequenceExhausted", "probeNotPending",
                   "probeSendTimeMismatch", "calibrationUnavailable", "staleCalibration");

class ClockSynchronizationError : public std::exception {
public:
    explicit ClockSynchronizationError(ClockSynchronizationErrorCase c)
        : case_(c), what_("ClockSynchronizationError." + std::string(caseName(c))) {}
    ClockSynchronizationErrorCase errorCase() const { return case_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    ClockSynchronizationErrorCase case_;
    std::string what_;
};

}  // namespace quorvel
