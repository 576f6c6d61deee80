/*
 * Connects program audio to the connection, the session modes, permission setup and acoustics.
 * Messages, endpoints and receiver records go through the connection, while the clock, the start
 * blocker, the measurement state and the room corrections come from acoustics. Role readiness,
 * failed speaker preparation and the volume go through the model itself and not through a part.
 * The parts are used without a check and must exist before audio asks.
 */
#include "app/model/wiring/program_audio_wiring.hpp"

#include <utility>

#include "app/model/host_app_model_parts.hpp"
#include "core/protocol/control_message.hpp"

namespace quorvel {

DeviceID HostAppModel::ProgramAudioWiring::hostID() const {
    return parts_.identity_.hostID();
}

const std::map<DeviceID, PendingReceiver>& HostAppModel::ProgramAudioWiring::pending() const {
    return parts_.connection_->pending();
}

// The result tells the caller whether the receiver was still there to edit. Unlike the display
// layout's version, this one updates the QR availability but does not publish the session
// summaries.
bool HostAppModel::ProgramAudioWiring::updatePending(
    const DeviceID& receiver, const std::function<void(PendingReceiver&)>& edit) {
    const bool found = parts_.connection_->updatePending(receiver, edit);
    if (found) parts_.qr_.updateAvailability();
    return found;
}

void HostAppModel::ProgramAudioWiring::send(const DeviceID& receiver, ControlMessage message) {
    parts_.connection_->sendToReceiver(receiver, std::move(message));
}

std::optional<ControlEndpoint> HostAppModel::ProgramAudioWiring::remoteEndpoint(
    const DeviceID& receiver) const {
    return parts_.connection_->remoteEndpoint(receiver);
}

void HostAppModel::ProgramAudioWiring::cleanupReceiver(const DeviceID& receiver,
                                                       const std::string& reason) {
    parts_.connection_->cleanupReceiver(receiver, reason, true);
}

void HostAppModel::ProgramAudioWiring::markRoleReady(const DeviceID& receiver,
                                                     DeviceSessionRoles role) {
    model_.markDeviceSessionRoleReady(receiver, role);
}

void HostAppModel::ProgramAudioWiring::failSpeakerRolePreparation(
    DeviceSessionRoles roles, const DeviceID& receiver, DeviceSessionConnectionFailure failure) {
    model_.failSpeakerRolePreparation(roles, receiver, failure);
}

// The span only views the caller's list, so the IDs must stay alive and unchanged during the call.
void HostAppModel::ProgramAudioWiring::restoreConfirmedSpeakerIdentificationPlan(
    std::span<const DeviceID> receivers) {
    parts_.sessionModes_->restoreConfirmedSpeakerIdentificationPlan(receivers);
}

void HostAppModel::ProgramAudioWiring::openPrivacySettings(const std::string& pane,
                                                           const std::string& failureText) {
    parts_.permissionSetup_->openPrivacySettings(pane, failureText);
}

// The address of an object that acoustics hands out by reference, so it is not null here, but it
// must not be used after that service is gone.
const ClockSynchronizationService* HostAppModel::ProgramAudioWiring::deviceClockService() const {
    return &parts_.acoustics_->deviceClockService();
}

// A string gives the reason audio may not start; nullopt means that nothing stands in the way.
std::optional<std::string> HostAppModel::ProgramAudioWiring::calibrationFlowBlocker() const {
    return parts_.acoustics_->programAudioStartBlocker();
}

// The presence of the record is itself the flag; no separate running state is kept here.
bool HostAppModel::ProgramAudioWiring::roomMeasurementRunning() const {
    return parts_.acoustics_->records().activeRoomAcousticMeasurement.has_value();
}

std::optional<ProgramAudioRoomCorrection> HostAppModel::ProgramAudioWiring::roomCorrection(
    const DeviceID& receiver) const {
    return parts_.acoustics_->roomCorrections().programAudioRoomCorrection(receiver);
}

void HostAppModel::ProgramAudioWiring::setProgramAudioVolume(double volume) {
    model_.setProgramAudioVolume(volume);
}

}  // namespace quorvel
