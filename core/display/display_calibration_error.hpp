#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The one failure vocabulary of camera calibration. The case order is the
// numeric code of each case. The cases carry no wording: whoever shows one to
// the user supplies it.
enum class DisplayCalibrationErrorCase {
    invalidSessionID,
    invalidRoundID,
    invalidCameraCount,
    invalidDisplayCount,
    duplicateCameraID,
    duplicateDisplayID,
    invalidImageSize,
    invalidConfidence,
    invalidNormalizedPoint,
    invalidQuadrilateral,
    invalidRoundCount,
    invalidObservationCount,
    mismatchedSession,
    unauthorizedCamera,
    unknownDisplay,
    duplicateRound,
    invalidDisplaySize,
    insufficientConnectedObservations,
    invalidReferenceEvidence,
    invalidSolution,
};
QUORVEL_ENUM_NAMES(DisplayCalibrationErrorCase, "invalidSessionID", "invalidRoundID",
                   "invalidCameraCount", "invalidDisplayCount", "duplicateCameraID",
                   "duplicateDisplayID", "invalidImageSize", "invalidConfidence",
                   "invalidNormalizedPoint", "invalidQuadrilateral", "invalidRoundCount",
                   "invalidObservationCount", "mismatchedSession", "unauthorizedCamera",
                   "unknownDisplay", "duplicateRound", "invalidDisplaySize",
                   "insufficientConnectedObservations", "invalidReferenceEvidence",
                   "invalidSolution");

using DisplayCalibrationError = CaseError<DisplayCalibrationErrorCase>;

}  // namespace quorvel
