#pragma once

#include <algorithm>
#include <string>

#include "app/model/host_state_publisher.hpp"
#include "core/display/display_calibration_round.hpp"
#include "core/protocol/calibration_surface_validation.hpp"
#include "core/protocol/receiver_descriptor.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The display arrangement and the camera calibration, as the control-message
// dispatcher needs them: the status line of a receiver's display, the
// calibration a changed display interrupts, and the calibration reports. The
// report handlers check the sender and the flow themselves. Main actor only.
class DisplayLayoutSeam {
public:
    virtual ~DisplayLayoutSeam() = default;

    // Replaces the status text of the receiver's display row when it differs.
    virtual void updateConnectedDisplayStatus(const DeviceID& receiver,
                                              const std::string& text) = 0;
    // A camera calibration runs and the receiver is one of its displays.
    virtual bool isCalibratingDisplay(const DeviceID& receiver) const = 0;
    virtual void cancelCameraCalibration() = 0;
    virtual void beginCalibrationLayoutTransaction(const DeviceID& receiver) = 0;
    // Rebuilds the receiver's display and stream for its new description,
    // stopping first what the change interrupts.
    virtual void handleDisplayConfigurationChange(const DeviceID& receiver,
                                                  const ReceiverDescriptor& descriptor) = 0;

    virtual void handleCalibrationObservation(const DisplayCalibrationRound& round,
                                              const DeviceID& sender) = 0;
    virtual void handleCalibrationDeclined(const Uuid& sessionID, const Uuid& roundID,
                                           const DeviceID& cameraID, const DeviceID& sender) = 0;
    virtual void handleCalibrationSurfaceValidationResponse(
        const CalibrationSurfaceValidation& validation, bool accepted, const DeviceID& sender) = 0;
};

// Until the display orchestration exists no display row carries a status,
// no calibration runs and every calibration report is stale.
class NullDisplayLayoutSeam final : public DisplayLayoutSeam {
public:
    void updateConnectedDisplayStatus(const DeviceID&, const std::string&) override {}
    bool isCalibratingDisplay(const DeviceID&) const override { return false; }
    void cancelCameraCalibration() override {}
    void beginCalibrationLayoutTransaction(const DeviceID&) override {}
    void handleDisplayConfigurationChange(const DeviceID&, const ReceiverDescriptor&) override {}
    void handleCalibrationObservation(const DisplayCalibrationRound&, const DeviceID&) override {}
    void handleCalibrationDeclined(const Uuid&, const Uuid&, const DeviceID&,
                                   const DeviceID&) override {}
    void handleCalibrationSurfaceValidationResponse(const CalibrationSurfaceValidation&, bool,
                                                    const DeviceID&) override {}
};

// Until the layout orchestration exists: a receiver's status text reaches its
// display row, and nothing else happens.
class RowStatusDisplayLayoutSeam final : public DisplayLayoutSeam {
public:
    explicit RowStatusDisplayLayoutSeam(HostStatePublisher& publisher) : publisher_(publisher) {}

    void updateConnectedDisplayStatus(const DeviceID& receiver, const std::string& text) override {
        const auto& rows = publisher_.state().connectedDisplays;
        const bool differs = std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
            return row.id == receiver && row.status != text;
        });
        if (!differs) return;
        publisher_.publish([&](HostPublishedState& state) {
            for (auto& row : state.connectedDisplays) {
                if (row.id == receiver) row.status = text;
            }
        });
    }
    bool isCalibratingDisplay(const DeviceID&) const override { return false; }
    void cancelCameraCalibration() override {}
    void beginCalibrationLayoutTransaction(const DeviceID&) override {}
    void handleDisplayConfigurationChange(const DeviceID&, const ReceiverDescriptor&) override {}
    void handleCalibrationObservation(const DisplayCalibrationRound&, const DeviceID&) override {}
    void handleCalibrationDeclined(const Uuid&, const Uuid&, const DeviceID&,
                                   const DeviceID&) override {}
    void handleCalibrationSurfaceValidationResponse(const CalibrationSurfaceValidation&, bool,
                                                    const DeviceID&) override {}

private:
    HostStatePublisher& publisher_;
};

}  // namespace quorvel
