#pragma once

#include <cstdint>
#include <optional>

#include "app/model/layout/saved_display_placement.hpp"
#include "core/display/display_appearance_configuration.hpp"
#include "core/display/display_layout.hpp"
#include "core/display/display_mode.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

enum class StreamQualityProfile;

using SavedStreamDisplayLayout = SavedDisplayPlacement;

// The arguments of a layout refresh, in the order the callers pass them.
struct StreamLayoutRefresh {
    // A build that fails with overlapping displays while a row has a
    // calibrated origin is tried once more without any.
    bool retryingWithoutCalibration = false;
    // A fine offset that overlaps is reset to 0 instead of failing.
    bool resettingConflictingOffsets = true;
    // Calibrated origins that no longer fit are all cleared instead of
    // failing.
    bool resettingConflictingCalibration = true;
    // Neither renews the layout generation nor invalidates the calibration,
    // and does not save unless `persisting` says so.
    bool preservingCalibration = false;
    // Absent: save when no calibration layout transaction is open and the
    // calibration is not preserved.
    std::optional<bool> persisting = std::nullopt;
};

// The display layout and calibration work the video streams hand on: saved
// placements and appearances, layout refreshes and the calibration layout
// transactions. Main actor only.
class StreamLayoutSeam {
public:
    virtual ~StreamLayoutSeam() = default;

    virtual SavedStreamDisplayLayout savedDisplayLayout(const DeviceID& receiver,
                                                        DisplayEdge defaultEdge) const = 0;
    virtual DisplayAppearanceConfiguration savedDisplayAppearance(
        const DeviceID& receiver) const = 0;
    // Throws the refresh's error.
    virtual void refreshDisplayLayout(const StreamLayoutRefresh& options) = 0;
    virtual void saveDisplayLayout(const DeviceID& receiver) = 0;
    virtual void saveQualityProfile(StreamQualityProfile profile, const DeviceID& receiver) = 0;
    virtual void saveDisplayMode(const DisplayMode& mode, const DeviceID& receiver) = 0;

    // A camera calibration or a published proposal gives way to a new display.
    virtual void cancelCalibrationForNewDisplay() = 0;
    virtual bool hasCalibrationLayoutTransaction(const DeviceID& receiver) const = 0;
    virtual bool hasAnyCalibrationLayoutTransaction() const = 0;
    // Called when a user change or a new description is about to rebuild
    // the stream (the fallback is then recorded by the caller).
    virtual void beginCalibrationLayoutTransaction(const DeviceID& receiver) = 0;
    // Throws when re-applying the calibrated placement fails.
    virtual void finishCalibrationLayoutTransaction(const DeviceID& receiver,
                                                    const DisplayMode& mode,
                                                    const DisplaySize& nativeSurface) = 0;
    virtual void confirmCalibrationLayoutTransaction(const DeviceID& receiver) = 0;
    // Renewed whenever a layout changes outside a calibration transaction.
    virtual void renewCalibrationLayoutGeneration() = 0;
    // The receiver's stream is torn down: a switch between mirroring and
    // extending goes back to the previous capture and ends without a word.
    virtual void cancelPresentationModeTransition(const DeviceID& receiver) = 0;
};

}  // namespace quorvel
