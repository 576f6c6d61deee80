/*
 * Chooses one of three recovery actions from three flags: a changed surface outranks the other
 * two, and the snapshot returns only when layout and calibration are both unchanged.
 */
#include "core/display/calibration_layout_recovery_policy.hpp"

namespace quorvel::CalibrationLayoutRecoveryPolicy {

CalibrationLayoutRecoveryAction recoveryAction(bool surfaceUnchanged, bool layoutUnchanged,
                                               bool calibrationUnchanged) {
    if (!surfaceUnchanged) return CalibrationLayoutRecoveryAction::invalidateCalibration;
    if (layoutUnchanged && calibrationUnchanged) {
        return CalibrationLayoutRecoveryAction::restoreSnapshot;
    }
    return CalibrationLayoutRecoveryAction::preserveCurrentLayout;
}

}  // namespace quorvel::CalibrationLayoutRecoveryPolicy
