#pragma once

#include <map>

#include "app/model/layout/calibration_layout_transaction.hpp"
#include "app/model/layout/display_layout_controller.hpp"

namespace quorvel {

class CalibrationMarkers;
class DisplayRows;

// The open calibration layout transactions, one per receiver whose stream
// settings change while displays carry calibrated origins, and what each
// puts back or gives up when it ends. Main actor only.
class CalibrationLayoutTransactions {
public:
    CalibrationLayoutTransactions(DisplayLayoutController::Delegate& delegate, DisplayRows& rows,
                                  CalibrationMarkers& markers)
        : delegate_(delegate), rows_(rows), markers_(markers) {}

    const std::map<DeviceID, CalibrationLayoutTransaction>& all() const { return transactions_; }
    bool contains(const DeviceID& receiver) const { return transactions_.contains(receiver); }
    bool any() const { return !transactions_.empty(); }

    void begin(const DeviceID& receiver);
    void confirm(const DeviceID& receiver);
    // False when none was open; true when it ended and the caller must
    // refresh the layout.
    bool finish(const DeviceID& receiver, const DisplayMode& mode,
                const DisplaySize& nativeSurface);
    void remove(const DeviceID& receiver) { transactions_.erase(receiver); }
    void clear() { transactions_.clear(); }

private:
    void restoreCalibratedOrigins(const CalibrationLayoutTransaction& transaction);

    DisplayLayoutController::Delegate& delegate_;
    DisplayRows& rows_;
    CalibrationMarkers& markers_;
    std::map<DeviceID, CalibrationLayoutTransaction> transactions_;
};

}  // namespace quorvel
