#pragma once

#include <array>
#include <optional>

#include "core/acoustic/acoustic_calibration_messages.hpp"

namespace quorvel {

// The chirp level of each attempt of a measurement, and whether a failed one
// is tried again, louder: only a chirp that was not found, while a louder
// level is left. Stateless; any thread.
namespace AcousticCalibrationAutomaticRetryPolicy {
inline constexpr int maximumAttemptCount = 3;
inline constexpr std::array<double, maximumAttemptCount> attemptTargetPeakDBFS{-24, -21, -18};

std::optional<double> targetPeakDBFS(int attempt);
bool shouldRetry(AcousticCalibrationFailure failure, int attemptIndex);
}  // namespace AcousticCalibrationAutomaticRetryPolicy

}  // namespace quorvel
