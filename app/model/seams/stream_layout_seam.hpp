#pragma once

#include <cstdint>
#include <optional>

#include "core/display/display_appearance_configuration.hpp"
#include "core/display/display_layout.hpp"
#include "core/display/display_mode.hpp"
#include "core/protocol/speaker_identification_display_placement_policy.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

enum class StreamQualityProfile;

// Where a receiver's display was last placed, as the layout keeps it.
struct SavedStreamDisplayLayout {
    DisplayEdge edge = DisplayEdge::right;
    std::int64_t offsetX = 0;
    std::int64_t offsetY = 0;
    std::optional<std::int64_t> layoutOrder;
    std::optional<DeviceID> anchorID;
    // Kept only while the computer's main display is the one it was
    // calibrated against.
    std::optional<DisplayPoint> calibratedOrigin;
    SpeakerDisplayPlacementProtection placementProtection =
        SpeakerDisplayPlacementProtection::automatic;
};

// The options of a layout refresh, as the video streams pass them.
struct StreamLayoutRefresh {
    bool applyArrangement = false;
    bool resolveCollisions = true;
    bool saveLayout = true;
    bool keepsCalibratedPlacement = false;
};

// The display layout and calibration work the video streams hand on: saved
// placements and appearances, layout refreshes and the calibration layout
// transactions. Until the layout orchestration exists nothing is saved, a
// refresh never fails and no transaction is open. Main actor only.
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
};

class NullStreamLayoutSeam : public StreamLayoutSeam {
public:
    SavedStreamDisplayLayout savedDisplayLayout(const DeviceID&,
                                                DisplayEdge defaultEdge) const override {
        SavedStreamDisplayLayout layout;
        layout.edge = defaultEdge;
        return layout;
    }
    DisplayAppearanceConfiguration savedDisplayAppearance(const DeviceID& receiver) const override {
        return DisplayAppearanceConfiguration::neutral(receiver);
    }
    void refreshDisplayLayout(const StreamLayoutRefresh&) override {}
    void saveDisplayLayout(const DeviceID&) override {}
    void saveQualityProfile(StreamQualityProfile, const DeviceID&) override {}
    void saveDisplayMode(const DisplayMode&, const DeviceID&) override {}
    void cancelCalibrationForNewDisplay() override {}
    bool hasCalibrationLayoutTransaction(const DeviceID&) const override { return false; }
    bool hasAnyCalibrationLayoutTransaction() const override { return false; }
    void beginCalibrationLayoutTransaction(const DeviceID&) override {}
    void finishCalibrationLayoutTransaction(const DeviceID&, const DisplayMode&,
                                            const DisplaySize&) override {}
    void confirmCalibrationLayoutTransaction(const DeviceID&) override {}
    void renewCalibrationLayoutGeneration() override {}
};

}  // namespace quorvel
