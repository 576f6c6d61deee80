#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/host_app_model.hpp"

namespace quorvel {

// What the acoustic flows ask of the model: the connection's receivers, the
// display layout, the camera calibration, the computer's sound and the
// ambience check. Program audio is made after the flows: each method looks
// it up when it runs.
class HostAppModel::AcousticsWiring final : public AcousticFlowsController::Delegate,
                                            public AcousticFlowsController::SoundDelegate,
                                            public AcousticFlowsController::RoomDelegate {
public:
    AcousticsWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    // Delegate.
    const std::map<DeviceID, PendingReceiver>& pending() const override;
    void send(const DeviceID& receiver, ControlMessage message) override;
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason) override;
    std::string deviceDisplayName(const DeviceID& receiver) const override;
    const DisplayLayout& layout() const override;
    DisplayLayoutController* displayLayouts() override;
    bool cameraCalibrationRunning() const override;
    bool calibrationApplicationPending() const override;
    UserDefaults& defaults() override;
    void placementMoveAccepted(const DeviceID& receiver, std::uint64_t revision) override;

    // SoundDelegate.
    void saveConfirmedSpeakerIdentificationPlan(const SpeakerIdentificationPlan& plan) override;
    std::optional<std::string> programAudioUnavailableReason() const override;
    void stopProgramAudioQuietly() override;
    void startProgramAudioGroup() override;
    std::optional<double> programAudioOutputLatencyMilliseconds(
        const DeviceID& receiver) const override;

    // RoomDelegate.
    const std::map<DeviceID, ReferenceCalibrationSensorReadiness>& sensorReadiness() const override;
    std::optional<std::uint64_t> listenerPlacementRevision(const DeviceID& receiver) const override;
    void roomMeasurementEnded() override;
    void roomMeasurementCompleted(bool automaticMaintenance) override;
    void roomCorrectionsChanged(const RoomAcousticCorrections& corrections) override;

private:
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
