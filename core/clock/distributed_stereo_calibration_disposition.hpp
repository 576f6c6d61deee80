#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// The verdict of a distributed stereo measurement; only readyForReview lets a
// calibration be approved. Read from the stereo calibration plan.
enum class DistributedStereoCalibrationDisposition {
    readyForReview,
    insufficientConfidence,
    requiresHardwareVolumeAdjustment,
    requiresListeningReference,
};

QUORVEL_ENUM_NAMES(DistributedStereoCalibrationDisposition, "readyForReview",
                   "insufficientConfidence", "requiresHardwareVolumeAdjustment",
                   "requiresListeningReference");

}  // namespace quorvel
