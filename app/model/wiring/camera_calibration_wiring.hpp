/*
 * Declares the adapter through which camera calibration reads state from the host model and starts
 * work in it. The calibration controller sees only its own Delegate interface; this class
 * implements that interface and reaches the other controllers through the model and its Parts. The
 * const methods answer questions, while the others cause something to happen elsewhere.
 */
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/host_app_model.hpp"

namespace quorvel {

// What the camera calibration asks of the rest of the model, answered by
// the model's other controllers. Main actor only.
class HostAppModel::CameraCalibrationWiring final : public CameraCalibrationController::Delegate {
public:
    CameraCalibrationWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    DeviceID hostID() const override;
    // Returned by reference, so do not hold an iterator or element across a call that may add or
    // remove receivers.
    const std::map<DeviceID, PendingReceiver>& pending() const override;
    const std::map<DeviceID, ReferenceCalibrationSensorReadiness>& sensorReadiness() const override;
    void send(const DeviceID& receiver, ControlMessage message) override;
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason) override;
    bool isVirtualDisplayMainDisplay() const override;
    bool acousticFlowActive() const override;
    void stopProgramAudio(const std::string& reason) override;
    void releaseRemoteTouchLease() override;
    bool streamWorkInProgress() const override;
    bool captureRefreshPending() const override;
    bool hasStreamSession(const DeviceID& receiver) const override;
    std::optional<KnownGoodStreamSettings> knownGoodSettings(
        const DeviceID& receiver) const override;
    void refreshDisplayLayout(const StreamLayoutRefresh& options) override;
    void saveDisplayLayout(const DeviceID& receiver) override;
    void renewCalibrationGenerations() override;

private:
    // Neither is owned: the model and its parts must outlive this object.
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
