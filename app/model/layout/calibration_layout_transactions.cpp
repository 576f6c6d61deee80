// A receiver's stream settings change while displays carry calibrated
// origins: the origins are recorded before, and when the new stream shows its
// first frame they come back, stay as the user now sees them, or the
// calibration goes, by whether the surface and the markers held.
#include "app/model/layout/display_layout_controller.hpp"
#include "core/display/calibration_layout_recovery_policy.hpp"

namespace quorvel {

bool DisplayLayoutController::hasCalibrationLayoutTransaction(const DeviceID& receiver) const {
    return calibrationLayoutTransactions_.contains(receiver);
}

bool DisplayLayoutController::hasAnyCalibrationLayoutTransaction() const {
    return !calibrationLayoutTransactions_.empty();
}

// A change already in flight keeps the transaction it opened, whoever asks:
// its records are what the change must come back to. The streams keep the
// fallback right after.
void DisplayLayoutController::beginCalibrationLayoutTransaction(const DeviceID& receiver) {
    if (delegate_.hasStreamSettingRollback(receiver)) return;
    const auto baseline = delegate_.knownGoodStreamSurface(receiver);
    if (!baseline) return;
    CalibrationLayoutTransaction transaction;
    transaction.baseline = *baseline;
    transaction.layoutGeneration = calibrationLayoutGeneration_;
    transaction.calibrationGeneration = calibrationValidityGeneration_;
    for (const auto& row : publisher_.state().connectedDisplays) {
        transaction.displayIDs.insert(row.id);
        if (row.calibratedOrigin)
            transaction.calibratedOrigins.emplace(row.id, *row.calibratedOrigin);
    }
    if (transaction.calibratedOrigins.empty()) return;
    calibrationLayoutTransactions_.insert_or_assign(receiver, std::move(transaction));
}

void DisplayLayoutController::confirmCalibrationLayoutTransaction(const DeviceID& receiver) {
    auto found = calibrationLayoutTransactions_.find(receiver);
    if (found == calibrationLayoutTransactions_.end()) return;
    // The transaction stays open: only the confirmed new settings end it.
    if (found->second.layoutGeneration == calibrationLayoutGeneration_ &&
        found->second.calibrationGeneration == calibrationValidityGeneration_)
        restoreCalibratedOrigins(found->second);
}

void DisplayLayoutController::finishCalibrationLayoutTransaction(const DeviceID& receiver,
                                                                 const DisplayMode& mode,
                                                                 const DisplaySize& nativeSurface) {
    auto found = calibrationLayoutTransactions_.find(receiver);
    if (found == calibrationLayoutTransactions_.end()) return;
    const CalibrationLayoutTransaction transaction = std::move(found->second);
    calibrationLayoutTransactions_.erase(found);

    const StreamSurfaceFingerprint surface{mode, nativeSurface};
    switch (CalibrationLayoutRecoveryPolicy::recoveryAction(
        surface == transaction.baseline,
        transaction.layoutGeneration == calibrationLayoutGeneration_,
        transaction.calibrationGeneration == calibrationValidityGeneration_)) {
        case CalibrationLayoutRecoveryAction::restoreSnapshot:
            restoreCalibratedOrigins(transaction);
            break;
        case CalibrationLayoutRecoveryAction::preserveCurrentLayout:
            break;
        case CalibrationLayoutRecoveryAction::invalidateCalibration:
            invalidateCalibration();
            break;
    }
    refreshDisplayLayout(StreamLayoutRefresh{false, true, true, false, true});
}

void DisplayLayoutController::removeCalibrationLayoutTransaction(const DeviceID& receiver) {
    calibrationLayoutTransactions_.erase(receiver);
}

// Rows that joined after the transaction began keep whatever they have; the
// protection marks stay as they are.
void DisplayLayoutController::restoreCalibratedOrigins(
    const CalibrationLayoutTransaction& transaction) {
    publisher_.publish([&](HostPublishedState& state) {
        for (auto& row : state.connectedDisplays) {
            if (!transaction.displayIDs.contains(row.id)) continue;
            auto origin = transaction.calibratedOrigins.find(row.id);
            row.calibratedOrigin = origin != transaction.calibratedOrigins.end()
                                       ? std::optional<DisplayPoint>(origin->second)
                                       : std::nullopt;
        }
    });
}

}  // namespace quorvel
