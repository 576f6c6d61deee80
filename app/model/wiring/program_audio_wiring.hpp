/*
 * Gives the ProgramAudioController one delegate through which it reads and edits connection
 * records, sends control messages, cleans up receivers and asks for clock, calibration and room
 * correction data. The class is nested in HostAppModel, so it can use the model's private Parts
 * without the controller ever seeing them. Its only members are references to the model and the
 * parts.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "app/model/host_app_model.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"

namespace quorvel {

// The computer sound's reach into the connections, the session roles, the
// permissions and the acoustic flows.
class HostAppModel::ProgramAudioWiring final : public ProgramAudioController::Delegate {
public:
    ProgramAudioWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    DeviceID hostID() const override;
    const std::map<DeviceID, PendingReceiver>& pending() const override;
    // pending() hands out a const map, so a change to a receiver's record has to go through this
    // callback and not through that map.
    bool updatePending(const DeviceID& receiver,
                       const std::function<void(PendingReceiver&)>& edit) override;
    void send(const DeviceID& receiver, ControlMessage message) override;
    std::optional<ControlEndpoint> remoteEndpoint(const DeviceID& receiver) const override;
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason) override;
    void markRoleReady(const DeviceID& receiver, DeviceSessionRoles role) override;
    void failSpeakerRolePreparation(DeviceSessionRoles roles, const DeviceID& receiver,
                                    DeviceSessionConnectionFailure failure) override;
    void restoreConfirmedSpeakerIdentificationPlan(std::span<const DeviceID> receivers) override;
    void openPrivacySettings(const std::string& pane, const std::string& failureText) override;
    const ClockSynchronizationService* deviceClockService() const override;
    std::optional<std::string> calibrationFlowBlocker() const override;
    bool roomMeasurementRunning() const override;
    std::optional<ProgramAudioRoomCorrection> roomCorrection(
        const DeviceID& receiver) const override;
    void setProgramAudioVolume(double volume) override;

private:
    // Both members are references, not owners: the model and its parts must outlive this object.
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
