/*
 * Answers the ambience check's questions by reading the published state, the clock, the acoustic
 * flows and the calibration at the moment of the call, and passes its two commands on: a status
 * text and the start of a room measurement. Nothing is cached, so two calls in one check can
 * differ if the model changed between them. The acoustic flows and the calibration are used
 * without a null test and must exist before the check runs.
 */
#include "app/model/wiring/ambience_maintenance_wiring.hpp"

#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"
#include "app/model/host_app_model_parts.hpp"

namespace quorvel {

bool HostAppModel::AmbienceMaintenanceWiring::isEnabled() const {
    return model_.state().automaticAmbienceAdaptiveEnabled;
}

// Reads the model's own flag; whether a room measurement is under way is answered by
// isRoomMeasurementRunning.
bool HostAppModel::AmbienceMaintenanceWiring::isRunning() const {
    return model_.state().isRunning;
}

std::uint64_t HostAppModel::AmbienceMaintenanceWiring::now() const {
    return parts_.services_.clock.uptimeNanoseconds();
}

std::vector<DeviceID> HostAppModel::AmbienceMaintenanceWiring::audioReadySpeakers() const {
    return parts_.acoustics_->audioReadySpeakerReceiverIDs();
}

bool HostAppModel::AmbienceMaintenanceWiring::hasUsableDeviceClock(const DeviceID& receiver,
                                                                   std::uint64_t at) const {
    return parts_.acoustics_->hasUsableDeviceClock(receiver, at);
}

bool HostAppModel::AmbienceMaintenanceWiring::isProgramAudioActive() const {
    return model_.state().programAudioEnabled;
}

// A calibration still counts after it has ended while its result waits to be applied, and so do
// correction proposals left undecided: one pending proposal is enough for true.
bool HostAppModel::AmbienceMaintenanceWiring::hasConflictingOperation() const {
    return parts_.acoustics_->isAnyFlowRunning() ||
           parts_.calibration_->activeCalibration().has_value() ||
           parts_.calibration_->pendingCalibrationApplication().has_value() ||
           !model_.state().pendingRoomAcousticCorrectionProposals.empty();
}

void HostAppModel::AmbienceMaintenanceWiring::publishStatus(const std::string& text) {
    parts_.publisher_.publish([&](HostPublishedState& published) {
        published.automaticAmbienceAdaptiveRuntimeStatus = text;
    });
}

// The cast relies on a count of zero or more; a negative one would wrap to a huge number.
std::size_t HostAppModel::AmbienceMaintenanceWiring::approvedSpeakerCount() const {
    return static_cast<std::size_t>(parts_.acoustics_->roomCorrections().approvedCount());
}

bool HostAppModel::AmbienceMaintenanceWiring::hasValidAuthorizedRoomCorrection(
    const DeviceID& speaker) const {
    return parts_.acoustics_->roomCorrections().hasValidAuthorizedRoomCorrection(speaker);
}

std::optional<DeviceID> HostAppModel::AmbienceMaintenanceWiring::readyRoomMeasurementSensorID()
    const {
    return parts_.acoustics_->readyRoomMeasurementSensorID();
}

void HostAppModel::AmbienceMaintenanceWiring::startAutomaticRoomMeasurement() {
    parts_.acoustics_->roomAcousticMeasurement().start(true);
}

bool HostAppModel::AmbienceMaintenanceWiring::isRoomMeasurementRunning() const {
    return parts_.acoustics_->records().activeRoomAcousticMeasurement.has_value();
}

}  // namespace quorvel
