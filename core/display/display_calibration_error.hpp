#pragma once

#include <exception>
#include <string_view>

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

class DisplayCalibrationError : public std::exception {
public:
    explicit DisplayCalibrationError(DisplayCalibrationErrorCase errorCase) : case_(errorCase) {}
    DisplayCalibrationErrorCase errorCase() const { return case_; }
    // The case name; there is no user-facing text.
    const char* what() const noexcept override { return caseName(case_).data(); }
    bool operator==(const DisplayCalibrationError& other) const { return case_ == other.case_; }

private:
    DisplayCalibrationErrorCase case_;
};

}  // namespace quorvel
