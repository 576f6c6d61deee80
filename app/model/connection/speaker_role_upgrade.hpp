#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/model/connection/connection_controller.hpp"
#include "app/model/receiver_task_map.hpp"
#include "core/protocol/device_session_connection_state.hpp"
#include "core/protocol/device_session_request.hpp"
#include "core/protocol/device_session_role_upgrade_result.hpp"

namespace quorvel {

// The in-place speaker upgrade of a connected display: the request with its
// answer timeout, the answer, the preparation of the speaker channel with its
// timeout, its failure and its retry, and the receivers whose program audio
// starts once their new speaker role is ready.
//
// Main actor only. Its timers hold this weakly and re-check the request or
// the session they were armed for.
class SpeakerRoleUpgrade : public std::enable_shared_from_this<SpeakerRoleUpgrade> {
public:
    SpeakerRoleUpgrade(MainActor& mainActor, HostStatePublisher& publisher,
                       ConnectionController& connection, ProgramAudioSeam& programAudio);
    SpeakerRoleUpgrade(const SpeakerRoleUpgrade&) = delete;
    SpeakerRoleUpgrade& operator=(const SpeakerRoleUpgrade&) = delete;

    bool isSpeakerRoleUpgradeAvailable(const DeviceID& receiver) const;
    void requestSpeakerRoleUpgrade(const DeviceID& receiver);
    void handleDeviceSessionRoleUpgradeResult(const DeviceSessionRoleUpgradeResult& result,
                                              const DeviceID& sender);
    bool isSpeakerRolePreparationRetryAvailable(const DeviceID& receiver) const;
    void retrySpeakerRolePreparation(const DeviceID& receiver);
    void failSpeakerRolePreparation(DeviceSessionRoles roles, const DeviceID& receiver,
                                    DeviceSessionConnectionFailure failure);

    // The receiver's speaker role became ready: its preparation is over.
    void speakerRoleReady(const DeviceID& receiver);
    // Whether the upgrade asked for the program audio to start once the
    // receiver's speaker is ready; asks only once.
    bool takeProgramAudioStart(const DeviceID& receiver);
    // The receiver's session ended.
    void receiverEnded(const DeviceID& receiver);
    // A stop: every request, timer and mark goes (the published sets are the
    // caller's to clear).
    void stop();

private:
    const HostPublishedState& state() const;
    void setStatus(std::string text);
    std::string name(const DeviceID& receiver) const;
    const PendingReceiver* record(const DeviceID& receiver) const;
    void clearSpeakerRoleUpgradeState(const DeviceID& receiver);
    void armSpeakerRolePreparationTimeout(const DeviceID& receiver);
    void clearPreparationFailure(const DeviceID& receiver);

    HostStatePublisher& publisher_;
    ConnectionController& connection_;
    ProgramAudioSeam& programAudio_;

    std::map<DeviceID, DeviceSessionRequest> speakerRoleUpgradeRequests_;
    ReceiverTaskMap speakerRoleUpgradeTimeoutTasks_;
    ReceiverTaskMap speakerRolePreparationTimeoutTasks_;
    std::set<DeviceID> speakerRoleUpgradeAutoStartReceiverIDs_;
};

}  // namespace quorvel
