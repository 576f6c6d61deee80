/*
 * Declares the adapter through which the ambience check reaches the model, so that the check
 * depends on its Delegate interface and not on the model's parts. The queries are const and look
 * their answers up when called; publishStatus and startAutomaticRoomMeasurement are the two calls
 * that act on the model.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/acoustic/automatic_ambience_maintenance.hpp"
#include "app/model/host_app_model.hpp"

namespace quorvel {

// What the periodic ambience check reads of the model: the published state,
// the host's clock, the acoustic flows and the camera calibration.
class HostAppModel::AmbienceMaintenanceWiring final
    : public AutomaticAmbienceMaintenance::Delegate {
public:
    AmbienceMaintenanceWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    bool isEnabled() const override;
    bool isRunning() const override;
    std::uint64_t now() const override;
    std::vector<DeviceID> audioReadySpeakers() const override;
    bool hasUsableDeviceClock(const DeviceID& receiver, std::uint64_t at) const override;
    bool isProgramAudioActive() const override;
    bool hasConflictingOperation() const override;
    void publishStatus(const std::string& text) override;

    std::size_t approvedSpeakerCount() const override;
    bool hasValidAuthorizedRoomCorrection(const DeviceID& speaker) const override;
    std::optional<DeviceID> readyRoomMeasurementSensorID() const override;
    void startAutomaticRoomMeasurement() override;
    bool isRoomMeasurementRunning() const override;

private:
    // Both are borrowed, so the model and its parts must outlive this object.
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
