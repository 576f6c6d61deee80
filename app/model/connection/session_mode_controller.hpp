#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "app/model/connection/connection_controller.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/receiver_task_map.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "app/model/seams/program_audio_seam.hpp"
#include "app/model/seams/receiver_streams_seam.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/protocol/device_session_request.hpp"
#include "core/protocol/device_session_role_upgrade_result.hpp"
#include "core/surround/speaker_identification_plan.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

class SpeakerRoleUpgrade;

// What a connected receiver plays, and how that changes: the switch between
// display only, speaker only and display and speaker (a trusted reconnection
// with the new roles, rolled back once when the new mode does not become
// ready in about 40 s), the in-place speaker upgrade of a display with its
// answer and preparation timers and its retry, the one step that marks a
// negotiated role ready, and the user's confirmed left/right arrangement.
//
// A mode change is a loop of passes 0.25 s apart per receiver, each a
// main-actor timer that re-checks the host, its target and the receiver's
// record before acting; a newer change, a completion, a failure or the
// user's disconnect ends it at its next pass. While a receiver changes mode
// the automatic planner leaves it alone: the loop owns its reconnection.
//
// Main actor only. Talks to the receiver through the connection road alone.
class SessionModeController : public std::enable_shared_from_this<SessionModeController> {
public:
    struct Services {
        MainActor& mainActor;
        UserDefaults& defaults;
        ConnectionController& connection;
        ReconnectBookkeeping& reconnect;
        ProgramAudioSeam& programAudio;
        ReceiverStreamsSeam& streams;
        // Restarts network browsing.
        std::function<void()> refreshDiscovery;
    };

    static constexpr std::chrono::milliseconds kPassInterval{250};
    static constexpr int kPasses = 160;
    static constexpr int kUSBFallbackPass = 32;
    static constexpr std::chrono::seconds kUpgradeAnswerTimeout{8};
    static constexpr std::chrono::seconds kSpeakerPreparationTimeout{12};

    static std::shared_ptr<SessionModeController> create(Services services,
                                                         HostStatePublisher& publisher);
    ~SessionModeController();
    SessionModeController(const SessionModeController&) = delete;
    SessionModeController& operator=(const SessionModeController&) = delete;

    // Session modes.
    bool canChangeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) const;
    void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset);
    // The preset a running change heads for (the old one while rolling back).
    std::optional<DeviceSessionPreset> sessionModeChangeTarget(const DeviceID& receiver) const;
    bool isRollingBack(const DeviceID& receiver) const;
    bool prefersNetwork(const DeviceID& receiver) const;

    // The speaker upgrade of a display.
    bool isSpeakerRoleUpgradeAvailable(const DeviceID& receiver) const;
    void requestSpeakerRoleUpgrade(const DeviceID& receiver);
    void handleDeviceSessionRoleUpgradeResult(const DeviceSessionRoleUpgradeResult& result,
                                              const DeviceID& sender);
    bool isSpeakerRolePreparationRetryAvailable(const DeviceID& receiver) const;
    void retrySpeakerRolePreparation(const DeviceID& receiver);
    // The speaker channel of the receiver could not be prepared.
    void failSpeakerRolePreparation(DeviceSessionRoles roles, const DeviceID& receiver,
                                    DeviceSessionConnectionFailure failure);

    // The one step by which a negotiated role becomes ready: the first video
    // frame of a display, the program-audio channel of a speaker, a sensor's
    // or a controller's readiness message.
    void markDeviceSessionRoleReady(const DeviceID& receiver, DeviceSessionRoles role);

    // The user's left/right arrangement.
    void restoreConfirmedSpeakerIdentificationPlan(std::span<const DeviceID> audioReceivers);
    // Only a valid user selection is stored; anything else is dropped
    // silently and the stored arrangement stays.
    void saveConfirmedSpeakerIdentificationPlan(const SpeakerIdentificationPlan& plan);
    std::optional<SpeakerIdentificationPlan> loadConfirmedSpeakerIdentificationPlan() const;
    // Drops the published plans and the stored one.
    void clearConfirmedSpeakerIdentificationPlan();

    // The receiver's session ended; `byUser` for the user's own disconnect,
    // which also ends its mode change.
    void receiverEnded(const DeviceID& receiver, bool byUser);
    // A stop: every loop, timer and mark goes.
    void stop();

private:
    SessionModeController(Services services, HostStatePublisher& publisher);

    const HostPublishedState& state() const { return publisher_.state(); }
    void setStatus(std::string text);
    std::string name(const DeviceID& receiver) const;
    const PendingReceiver* record(const DeviceID& receiver) const;

    void startSessionModeChangeTask(const DeviceID& receiver, DeviceSessionPreset preset,
                                    const std::string& deviceName);
    void schedulePass(const DeviceID& receiver, DeviceSessionPreset preset,
                      const std::string& deviceName, int pass);
    void runPass(const DeviceID& receiver, DeviceSessionPreset preset,
                 const std::string& deviceName, int pass);
    void sessionModeChangeTimedOut(const DeviceID& receiver, DeviceSessionPreset preset,
                                   const std::string& deviceName);
    void completeSessionModeChange(const DeviceID& receiver, DeviceSessionPreset preset,
                                   const std::string& deviceName);
    void attemptSessionModeReconnect(const DeviceID& receiver, DeviceSessionPreset preset,
                                     const std::string& deviceName);
    void failSessionModeChange(const DeviceID& receiver, const std::string& deviceName);
    void clearSessionModeChange(const DeviceID& receiver);

    Services services_;
    HostStatePublisher& publisher_;

    std::map<DeviceID, DeviceSessionPreset> sessionModeChangeTargets_;
    std::map<DeviceID, DeviceSessionPreset> sessionModeChangeSources_;
    std::set<DeviceID> sessionModeChangePreferNetworkReceiverIDs_;
    std::set<DeviceID> sessionModeChangeRollbackReceiverIDs_;
    // The next pass of each receiver's loop.
    ReceiverTaskMap sessionModeChangeTasks_;

    // The speaker upgrade of a display, a part of its own.
    std::shared_ptr<SpeakerRoleUpgrade> upgrade_;
};

}  // namespace quorvel
