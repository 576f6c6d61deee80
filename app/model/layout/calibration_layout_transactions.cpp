// A receiver's stream settings change while displays carry calibrated
// origins: the origins are recorded before, and when the new stream shows its
// first frame they come back, stay as the user now sees them, or the
// calibration goes, by whether the surface and the markers held.
#include "app/model/layout/calibration_layout_transactions.hpp"

#include "app/model/layout/calibration_markers.hpp"
#include "app/model/layout/display_rows.hpp"
#include "core/display/calibration_layout_recovery_policy.hpp"

namespace quorvel {

// A change already in flight keeps the transaction it opened, whoever asks:
// its records are what the change must come back to. The streams keep the
// fallback right after.
void CalibrationLayoutTransactions::begin(const DeviceID& receiver) {
    if (delegate_.hasStreamSettingRollback(receiver)) return;
    const auto baseline = delegate_.knownGoodStreamSurface(receiver);
    if (!baseline) return;
    CalibrationLayoutTransaction transaction;
    transaction.baseline = *baseline;
    transaction.layoutGeneration = markers_.layoutGeneration();
    transaction.calibrationGeneration = markers_.validityGeneration();
    for (const auto& row : rows_.all()) {
        transaction.displayIDs.insert(row.id);
        if (row.calibratedOrigin)
            transaction.calibratedOrigins.emplace(row.id, *row.calibratedOrigin);
    }
    if (transaction.calibratedOrigins.empty()) return;
    transactions_.insert_or_assign(receiver, std::move(transaction));
}

void CalibrationLayoutTransactions::confirm(const DeviceID& receiver) {
    auto found = transactions_.find(receiver);
    if (found == transactions_.end()) return;
    // The transaction stays open: only the confirmed new settings end it.
    if (found->second.layoutGeneration == markers_.layoutGeneration() &&
        found->second.calibrationGeneration == markers_.validityGeneration())
        restoreCalibratedOrigins(found->second);
}

bool CalibrationLayoutTransactions::finish(const DeviceID& receiver, const DisplayMode& mode,
                                           const DisplaySize& nativeSurface) {
    auto found = transactions_.find(receiver);
    if (found == transactions_.end()) return false;
    const CalibrationLayoutTransaction transaction = std::move(found->second);
    transactions_.erase(found);

    const StreamSurfaceFingerprint surface{mode, nativeSurface};
    switch (CalibrationLayoutRecoveryPolicy::recoveryAction(
        surface == transaction.baseline,
        transaction.layoutGeneration == markers_.layoutGeneration(),
        transaction.calibrationGeneration == markers_.validityGeneration())) {
        case CalibrationLayoutRecoveryAction::restoreSnapshot:
            restoreCalibratedOrigins(transaction);
            break;
        case CalibrationLayoutRecoveryAction::preserveCurrentLayout:
            break;
        case CalibrationLayoutRecoveryAction::invalidateCalibration:
            markers_.invalidateCalibration();
            break;
    }
    return true;
}

// Rows that joined after the transaction began keep whatever they have; the
// protection marks stay as they are.
void CalibrationLayoutTransactions::restoreCalibratedOrigins(
    const CalibrationLayoutTransaction& transaction) {
    rows_.editAll([&](std::vector<ConnectedDisplaySummary>& rows) {
        for (auto& row : rows) {
            if (!transaction.displayIDs.contains(row.id)) continue;
            auto origin = transaction.calibratedOrigins.find(row.id);
            row.calibratedOrigin = origin != transaction.calibratedOrigins.end()
                                       ? std::optional<DisplayPoint>(origin->second)
                                       : std::nullopt;
        }
    });
}

}  // namespace quorvel
