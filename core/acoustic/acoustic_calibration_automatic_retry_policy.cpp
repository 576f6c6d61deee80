/*
 * Looks up each attempt's chirp level in a fixed table, whose end also ends the retries.
 */
#include "core/acoustic/acoustic_calibration_automatic_retry_policy.hpp"

#include <climits>

namespace quorvel::AcousticCalibrationAutomaticRetryPolicy {

std::optional<double> targetPeakDBFS(int attempt) {
    if (attempt < 0 || attempt >= maximumAttemptCount) return std::nullopt;
    return attemptTargetPeakDBFS[static_cast<std::size_t>(attempt)];
}

bool shouldRetry(AcousticCalibrationFailure failure, int attemptIndex) {
    // Testing INT_MAX first keeps the + 1 from overflowing; a failed index 1 leaves -18, index 2
    // nothing.
    return failure == AcousticCalibrationFailure::signalNotFound && attemptIndex < INT_MAX &&
           targetPeakDBFS(attemptIndex + 1).has_value();
}

}  // namespace quorvel::AcousticCalibrationAutomaticRetryPolicy
