#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

enum class CalibrationLayoutRecoveryAction {
    restoreSnapshot,
    preserveCurrentLayout,
    invalidateCalibration
};
QUORVEL_ENUM_NAMES(CalibrationLayoutRecoveryAction, "restoreSnapshot", "preserveCurrentLayout",
                   "invalidateCalibration");

namespace CalibrationLayoutRecoveryPolicy {

// What to do when the calibration layout transaction of a camera-calibrated
// display closes: a changed stream surface voids the calibration; an
// untouched layout and calibration bring the calibrated snapshot back; any
// other change keeps what the user now sees. Pure.
CalibrationLayoutRecoveryAction recoveryAction(bool surfaceUnchanged, bool layoutUnchanged,
                                               bool calibrationUnchanged);

}  // namespace CalibrationLayoutRecoveryPolicy
}  // namespace quorvel
