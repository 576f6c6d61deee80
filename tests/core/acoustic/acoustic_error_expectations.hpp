/*
 * Turns thrown errors into text, so that a test can compare what happened with what it expects in
 * one equality. Expected texts come from the same what() as the caught ones. Exceptions of other
 * types pass through thrownCase to the test framework.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/acoustic/acoustic_calibration_error.hpp"
#include "core/acoustic/spatial_positioning_error.hpp"

namespace quorvel::test {

// The case a check threw, as "Error.case", or "passed".
inline std::string thrownCase(const std::function<void()>& check) {
    try {
        check();
    } catch (const AcousticCalibrationError& error) {
        return error.what();
    } catch (const SpatialPositioningError& error) {
        return error.what();
    }
    return "passed";
}

inline std::string acoustic(AcousticCalibrationErrorCase c) {
    return AcousticCalibrationError(c).what();
}
inline std::string positioning(SpatialPositioningErrorCase c) {
    return SpatialPositioningError(c).what();
}
// Must match the text thrownCase returns when nothing was thrown.
inline const std::string kPassed = "passed";

}  // namespace quorvel::test
