#pragma once

#include <optional>
#include <string>

#include "app/model/host_summary_types.hpp"
#include "app/model/layout/calibration_primary.hpp"
#include "app/model/layout/saved_display_placement.hpp"
#include "core/display/display_appearance_configuration.hpp"
#include "core/display/display_mode.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// Each receiver display's saved arrangement and presentation: one dictionary
// under "Quorvel.Layout." and the receiver's upper-case UUID, whose writers
// each replace only their own keys. Readers fall back per key (missing, of
// another kind or out of range) and never repair what is stored; a bad value
// stays until its key is next written. Main actor only.
class DisplayLayoutPersistence {
public:
    explicit DisplayLayoutPersistence(UserDefaults& defaults) : defaults_(defaults) {}

    // "calibratedOrigin" travels with "calibrationPrimary", the main display
    // it was measured against; both go when the row has no calibrated origin.
    void saveDisplayLayout(const ConnectedDisplaySummary& row, const CalibrationPrimary& primary);
    // A calibrated origin returns only under the same main display at the
    // same size.
    SavedDisplayPlacement savedDisplayLayout(const DeviceID& receiver, DisplayEdge defaultEdge,
                                             const CalibrationPrimary& currentPrimary) const;

    void saveDisplayAppearance(const DisplayAppearanceConfiguration& appearance);
    DisplayAppearanceConfiguration savedDisplayAppearance(const DeviceID& receiver) const;

    void saveQualityProfile(StreamQualityProfile profile, const DeviceID& receiver);
    StreamQualityProfile savedQualityProfile(const DeviceID& receiver,
                                             StreamQualityProfile fallback) const;

    void saveDisplayMode(const DisplayMode& mode, const DeviceID& receiver);
    std::optional<DisplayMode> savedDisplayMode(const DeviceID& receiver) const;
    static DefaultsDictionary displayModeDictionary(const DisplayMode& mode);

    // Every saved layout forgets its calibration; its other keys stay.
    void removeSavedCalibrations();

private:
    DefaultsDictionary layoutOf(const DeviceID& receiver) const;
    void store(const DeviceID& receiver, DefaultsDictionary layout);

    UserDefaults& defaults_;
};

}  // namespace quorvel
