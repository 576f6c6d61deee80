#include "app/model/wiring/ambience_maintenance_wiring.hpp"

#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"

namespace quorvel {

bool HostAppModel::AmbienceMaintenanceWiring::isEnabled() const {
    return model_.state().automaticAmbienceAdaptiveEnabled;
}

bool HostAppModel::AmbienceMaintenanceWiring::isRunning() const {
    return model_.state().isRunning;
}

std::uint64_t HostAppModel::AmbienceMaintenanceWiring::now() const {
    return model_.services_.clock.uptimeNanoseconds();
}

std::vector<DeviceID> HostAppModel::AmbienceMaintenanceWiring::audioReadySpeakers() const {
    return model_.acoustics_->audioReadySpeakerReceiverIDs();
}

bool HostAppModel::AmbienceMaintenanceWiring::hasUsableDeviceClock(const DeviceID& receiver,
                                                                   std::uint64_t at) const {
    return model_.acoustics_->hasUsableDeviceClock(receiver, at);
}

bool HostAppModel::AmbienceMaintenanceWiring::isProgramAudioActive() const {
    return model_.state().programAudioEnabled;
}

bool HostAppModel::AmbienceMaintenanceWiring::hasConflictingOperation() const {
    return model_.acoustics_->isAnyFlowRunning() ||
           model_.calibration_->activeCalibration().has_value() ||
           model_.calibration_->pendingCalibrationApplication().has_value() ||
           !model_.state().pendingRoomAcousticCorrectionProposals.empty();
}

void HostAppModel::AmbienceMaintenanceWiring::publishStatus(const std::string& text) {
    model_.publisher_.publish([&](HostPublishedState& published) {
        published.automaticAmbienceAdaptiveRuntimeStatus = text;
    });
}

std::size_t HostAppModel::AmbienceMaintenanceWiring::approvedSpeakerCount() const {
    return static_cast<std::size_t>(model_.acoustics_->roomCorrections().approvedCount());
}

bool HostAppModel::AmbienceMaintenanceWiring::hasValidAuthorizedRoomCorrection(
    const DeviceID& speaker) const {
    return model_.acoustics_->roomCorrections().hasValidAuthorizedRoomCorrection(speaker);
}

std::optional<DeviceID> HostAppModel::AmbienceMaintenanceWiring::readyRoomMeasurementSensorID()
    const {
    return model_.acoustics_->readyRoomMeasurementSensorID();
}

void HostAppModel::AmbienceMaintenanceWiring::startAutomaticRoomMeasurement() {
    model_.acoustics_->roomAcousticMeasurement().start(true);
}

bool HostAppModel::AmbienceMaintenanceWiring::isRoomMeasurementRunning() const {
    return model_.acoustics_->records().activeRoomAcousticMeasurement.has_value();
}

}  // namespace quorvel
