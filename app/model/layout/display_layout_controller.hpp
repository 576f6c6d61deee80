#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/host_state_publisher.hpp"
#include "app/model/layout/calibration_primary.hpp"
#include "app/model/layout/display_layout_persistence.hpp"
#include "app/model/layout/display_topology_snapshot.hpp"
#include "app/model/seams/stream_layout_seam.hpp"
#include "core/display/display_layout.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/uuid.hpp"
#include "hostkit/display/display_topology.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// Keeps the receivers' virtual displays arranged beside the computer's own
// monitors: every change of the arrangement ends in refreshDisplayLayout(),
// which reads the monitors, repairs what no longer fits, applies the origins,
// publishes and saves the rows. It reacts to another client's monitor change
// through the topology's change handler, keeps the saved layouts and the two
// calibration markers that tell recorded work whether the arrangement
// changed under it. Main actor only.
class DisplayLayoutController final : public StreamLayoutSeam {
public:
    struct Services {
        MainActor& mainActor;
        UserDefaults& defaults;
        // The computer's monitors; the main display alone of `runtime` when
        // absent.
        std::shared_ptr<DisplayTopology> topology;
        const VirtualDisplayRuntime& runtime;
        // The receivers' virtual displays; without it no display is arranged.
        VirtualDisplayManager* displays = nullptr;
    };
    // What the layout asks of the other controllers; each may be absent.
    struct Hooks {
        std::function<DeviceID()> hostID;
        std::function<void()> releaseRemoteTouchLease;
        // The cursor overlay of every receiver with a cursor sender.
        std::function<void()> sendCursorOverlayConfigurations;
        // Rebinds every stream's capture after the monitors changed.
        std::function<void()> scheduleDisplayTopologyCaptureRefresh;
        // A running camera calibration, a pending application and the
        // proposal give way to a monitor change.
        std::function<void()> cancelCalibrationFlows;
        std::function<bool()> headPointerFocusEnabled;
        std::function<void(const std::string&)> resetHeadPointerFocus;
        // The receiver's video is active and no stream work runs for it nor
        // a capture refresh for all; without it no edit is allowed.
        std::function<bool(const DeviceID&)> streamSettledForEdit;
        // Sends `displayAppearance` through the receiver's pairing session
        // when the receiver is still connected.
        std::function<void(const DisplayAppearanceConfiguration&)> sendDisplayAppearance;
    };

    static std::shared_ptr<DisplayLayoutController> create(Services services,
                                                           HostStatePublisher& publisher,
                                                           Hooks hooks);
    ~DisplayLayoutController() override;
    DisplayLayoutController(const DisplayLayoutController&) = delete;
    DisplayLayoutController& operator=(const DisplayLayoutController&) = delete;

    const DisplayLayout& layout() const { return layout_; }
    const std::vector<PhysicalDisplaySnapshot>& physicalDisplayTopology() const {
        return physicalDisplayTopology_;
    }
    bool managedVirtualDisplayWasPrimary() const { return managedVirtualDisplayWasPrimary_; }
    const Uuid& calibrationLayoutGeneration() const { return calibrationLayoutGeneration_; }
    const Uuid& calibrationValidityGeneration() const { return calibrationValidityGeneration_; }
    DisplayLayoutPersistence& persistence() { return persistence_; }
    // The main display as a saved calibration names it, now.
    CalibrationPrimary currentCalibrationPrimary() const;

    // The computer's monitors changed; never throws, ends in one status line
    // or none when nothing changed.
    void handleDisplayTopologyChange();
    // Throws a calibration away everywhere: rows, saved layouts, markers.
    void invalidateCalibration();
    // The layout is the main display alone.
    void resetToMainDisplay();
    // The model stopped: the markers are renewed and the layout is the main
    // display alone.
    void stop();

    // The user's edits of one display's place. Each refreshes, puts the
    // previous values back when the refresh fails, and reports in the status
    // line. validateDisplayEdit has set the refusal text when it answers
    // false.
    bool validateDisplayEdit(const DeviceID& receiver, const std::string& feature);
    void moveDisplay(const DeviceID& receiver, DisplayEdge edge);
    // Steps in points; the page sends 50-point nudges.
    void setDisplayFineOffset(std::int64_t horizontal, std::int64_t vertical,
                              const DeviceID& receiver);
    void resetDisplayPlacement(const DeviceID& receiver);

    // The appearance edits: one field a step at a time, held at its range,
    // then published, saved and sent; the reset gives the neutral
    // appearance.
    void setDisplayPanelBrightness(std::optional<double> value, const DeviceID& receiver);
    void increaseDisplayBrightness(const DeviceID& receiver);
    void decreaseDisplayBrightness(const DeviceID& receiver);
    void increaseDisplayContrast(const DeviceID& receiver);
    void decreaseDisplayContrast(const DeviceID& receiver);
    void increaseDisplaySaturation(const DeviceID& receiver);
    void decreaseDisplaySaturation(const DeviceID& receiver);
    void warmDisplayWhitePoint(const DeviceID& receiver);
    void coolDisplayWhitePoint(const DeviceID& receiver);
    void resetDisplayAppearance(const DeviceID& receiver);

    // StreamLayoutSeam.
    SavedDisplayPlacement savedDisplayLayout(const DeviceID& receiver,
                                             DisplayEdge defaultEdge) const override;
    DisplayAppearanceConfiguration savedDisplayAppearance(const DeviceID& receiver) const override;
    void refreshDisplayLayout(const StreamLayoutRefresh& options) override;
    void saveDisplayLayout(const DeviceID& receiver) override;
    void saveQualityProfile(StreamQualityProfile profile, const DeviceID& receiver) override;
    void saveDisplayMode(const DisplayMode& mode, const DeviceID& receiver) override;
    void cancelCalibrationForNewDisplay() override;
    bool hasCalibrationLayoutTransaction(const DeviceID& receiver) const override;
    bool hasAnyCalibrationLayoutTransaction() const override;
    void beginCalibrationLayoutTransaction(const DeviceID& receiver) override;
    void finishCalibrationLayoutTransaction(const DeviceID& receiver, const DisplayMode& mode,
                                            const DisplaySize& nativeSurface) override;
    void confirmCalibrationLayoutTransaction(const DeviceID& receiver) override;
    void renewCalibrationLayoutGeneration() override;

private:
    struct PassKey {};

public:
    DisplayLayoutController(PassKey, Services services, HostStatePublisher& publisher, Hooks hooks);

private:
    DeviceID hostID() const;
    DisplayTopologyReading readTopology() const;
    const std::map<DeviceID, ManagedVirtualDisplay>& managedDisplays() const;
    void setStatusMessage(std::string text);
    struct PositionEdit;
    void runPositionEdit(const DeviceID& receiver, const PositionEdit& edit);
    void applyAppearance(const DeviceID& receiver,
                         const std::function<void(DisplayAppearanceConfiguration&)>& change,
                         bool reset);

    Services services_;
    HostStatePublisher& publisher_;
    Hooks hooks_;
    DisplayLayoutPersistence persistence_;
    DisplayLayout layout_;
    std::vector<PhysicalDisplaySnapshot> physicalDisplayTopology_;
    bool managedVirtualDisplayWasPrimary_ = false;
    Uuid calibrationLayoutGeneration_ = Uuid::random();
    Uuid calibrationValidityGeneration_ = Uuid::random();
};

}  // namespace quorvel
