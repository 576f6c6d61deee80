#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/acoustic/active_host_acoustic_calibration.hpp"
#include "app/model/acoustic/active_host_listener_localization.hpp"
#include "app/model/acoustic/active_host_room_acoustic_measurement.hpp"
#include "app/model/acoustic/active_host_speaker_test.hpp"
#include "app/model/acoustic/active_host_surround_group_pulse.hpp"
#include "app/model/acoustic/room_acoustic_corrections.hpp"
#include "app/model/seams/acoustic_flows_seam.hpp"
#include "app/model/seams/device_clock_seam.hpp"
#include "core/clock/clock_synchronization_service.hpp"
#include "core/clock/master_media_clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

class AcousticDistanceFlow;
class DisplayLayoutController;
class HostStatePublisher;
class LeftRightSpeakerTest;
class ListenerLocalizationFlow;
class RoomAcousticMeasurementFlow;
class SurroundGroupPulseFlow;
class UserDefaults;
struct ConnectedDisplaySummary;
struct ControlMessage;
struct DisplayLayout;
struct HostPublishedState;
struct PendingReceiver;
struct ReferenceCalibrationSensorReadiness;
struct SpeakerIdentificationPlan;

// The flow records: a flow runs while its record is present. Each flow owns
// its own record; everything else only reads them.
struct AcousticFlowRecords {
    std::optional<ActiveHostSpeakerTest> activeSpeakerTest;
    std::optional<ActiveHostSurroundGroupPulse> activeSurroundGroupPulse;
    std::optional<ActiveHostAcousticCalibration> activeAcousticCalibration;
    std::optional<ActiveHostListenerLocalization> activeListenerLocalization;
    std::optional<ActiveHostRoomAcousticMeasurement> activeRoomAcousticMeasurement;

    bool anyRunning() const {
        return activeSpeakerTest || activeSurroundGroupPulse || activeAcousticCalibration ||
               activeListenerLocalization || activeRoomAcousticMeasurement;
    }
};

// The timeout slots the flows arm through replaceFlowTimeoutTask.
enum class FlowTimeoutSlot { speakerTest, surroundGroupPulse, roomAcousticMeasurement };

// The host's acoustic flows on one common clock: the device clock it keeps
// with every admitted receiver (probe rounds, replies, delayed calibrations
// and their acknowledgements, the diagnostics), the speaker lists and the
// readiness rules that let at most one flow run at a time, the flow records
// and timeout slots, and the cancels the rest of the host asks for (the
// model's stop, a receiver's disconnect or clean-up, a display change).
//
// The flows themselves (the left/right test and its placement, the
// synchronized pulse, the distance measurement) are classes of their own
// files that hold this controller as their context: they read the delegates,
// `now()`, the records, the lists and `usableDeviceClock`, publish their
// status lines through `publishStatus`, arm timers on `mainActor()` holding
// the controller weakly (`weak_from_this()`), and take their receipts from
// the seam handlers below.
//
// Every timer is a delayed task on the main actor that holds the controller
// weakly and re-checks the receiver's session (and the flow's identifier)
// before it acts. Host time is the monotonic uptime clock of `masterNow`.
//
// Main actor only.
class AcousticFlowsController final : public AcousticFlowsSeam,
                                      public DeviceClockSeam,
                                      public std::enable_shared_from_this<AcousticFlowsController> {
public:
    struct Services {
        MainActor& mainActor;
        // Host uptime in nanoseconds (the monotonic clock that also stamps
        // control arrivals).
        std::function<std::uint64_t()> masterNow;
    };

    // What the flows ask of the model and its other controllers: the
    // receivers, the displays and the camera calibration. Every flow reaches
    // the rest of the host through the delegates alone. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The admitted receivers; a flow binds its messages to the `request`
        // id of a record's connection state and to its audio session token.
        virtual const std::map<DeviceID, PendingReceiver>& pending() const = 0;
        // Sends through the receiver's pairing session (sendSecureMessage);
        // dropped when the receiver has no record.
        virtual void send(const DeviceID& receiver, ControlMessage message) = 0;
        // Ends the receiver's session and tells it `reason` before the
        // connection closes; the reason becomes the status line.
        virtual void cleanupReceiver(const DeviceID& receiver, const std::string& reason) = 0;
        // The name under which the views show the receiver ("수신 기기" when
        // none is known).
        virtual std::string deviceDisplayName(const DeviceID& receiver) const = 0;
        // The model's display arrangement, whose nodes place the speaker rows.
        virtual const DisplayLayout& layout() const = 0;
        // The receivers' displays: placement index, refresh and saves; null
        // when there are none to move.
        virtual DisplayLayoutController* displayLayouts() = 0;
        // The camera calibration measures, or its proposal waits for the
        // displays' surface confirmations.
        virtual bool cameraCalibrationRunning() const = 0;
        virtual bool calibrationApplicationPending() const = 0;
        // Where the learned listener cue profiles are kept.
        virtual UserDefaults& defaults() = 0;
        // A receiver's confirmed move to `revision`; what was measured at its
        // old place no longer holds.
        virtual void placementMoveAccepted(const DeviceID& receiver, std::uint64_t revision) = 0;
    };

    // What the flows ask of the computer's sound. Main actor only.
    class SoundDelegate {
    public:
        virtual ~SoundDelegate() = default;

        // Stores a plan the user confirmed.
        virtual void saveConfirmedSpeakerIdentificationPlan(
            const SpeakerIdentificationPlan& plan) = 0;
        // What restarts the computer's sound with a newly confirmed layout:
        // why it cannot start now (none when it can; an empty reason when
        // there is no sound to restart), stopping it without a word, and
        // starting it for the speaker group.
        virtual std::optional<std::string> programAudioUnavailableReason() const = 0;
        virtual void stopProgramAudioQuietly() = 0;
        virtual void startProgramAudioGroup() = 0;
        // The output latency a speaker last reported, or none.
        virtual std::optional<double> programAudioOutputLatencyMilliseconds(
            const DeviceID& receiver) const = 0;
    };

    // What the room measurement and the room correction ask of the model.
    // Main actor only.
    class RoomDelegate {
    public:
        virtual ~RoomDelegate() = default;

        // The reference sensors' readiness.
        virtual const std::map<DeviceID, ReferenceCalibrationSensorReadiness>& sensorReadiness()
            const = 0;
        // A speaker's listener placement revision, or none.
        virtual std::optional<std::uint64_t> listenerPlacementRevision(
            const DeviceID& receiver) const = 0;
        // A run ended (any way), and one completed (with its maintenance
        // flag).
        virtual void roomMeasurementEnded() = 0;
        virtual void roomMeasurementCompleted(bool automaticMaintenance) = 0;
        // The room correction's published state changed.
        virtual void roomCorrectionsChanged(const RoomAcousticCorrections& corrections) = 0;
    };

    static constexpr int kProbesPerRound = 6;
    static constexpr std::chrono::milliseconds kProbeSpacing{40};
    static constexpr std::chrono::seconds kRoundPause{10};
    static constexpr std::chrono::milliseconds kHeldRecheck{200};
    static constexpr std::chrono::milliseconds kCalibrationPublishDelay{100};

    // The delegates outlive the controller.
    static std::shared_ptr<AcousticFlowsController> create(Services services,
                                                           HostStatePublisher& publisher,
                                                           Delegate& delegate,
                                                           SoundDelegate& soundDelegate,
                                                           RoomDelegate& roomDelegate);
    ~AcousticFlowsController() override;
    AcousticFlowsController(const AcousticFlowsController&) = delete;
    AcousticFlowsController& operator=(const AcousticFlowsController&) = delete;

    // The context the flows use.
    MainActor& mainActor() { return services_.mainActor; }
    const MasterMediaClock& masterMediaClock() const { return masterMediaClock_; }
    std::uint64_t now() const { return masterMediaClock_.nowProvider(); }
    Delegate& delegate() const { return delegate_; }
    SoundDelegate& soundDelegate() const { return soundDelegate_; }
    RoomDelegate& roomDelegate() const { return roomDelegate_; }
    HostStatePublisher& publisher() { return publisher_; }
    const HostPublishedState& state() const;
    AcousticFlowRecords& records() { return records_; }
    const AcousticFlowRecords& records() const { return records_; }
    const PendingReceiver* record(const DeviceID& receiver) const;
    // Sends to a receiver that still has a record; others get nothing.
    void send(const DeviceID& receiver, ControlMessage message);
    // Sets one of the flows' status lines.
    void publishStatus(std::string HostPublishedState::*line, std::string text);

    // Speaker order and readiness of one receiver.
    bool speakerOrderPrecedes(const DeviceID& first, const DeviceID& second) const;
    bool isAudioReadySpeaker(const DeviceID& receiver) const;
    bool isSpeakerDisplaySummary(const ConnectedDisplaySummary& row) const;
    std::vector<ConnectedDisplaySummary> speakerDisplaySummaries() const;
    // By display position: x, then y, then layout order.
    bool displayPositionPrecedes(const ConnectedDisplaySummary& a,
                                 const ConnectedDisplaySummary& b) const;

    // The receiver lists the flows and program audio build on.
    std::vector<DeviceID> orderedAudioRoleReceiverIDs() const;
    std::vector<DeviceID> audioReadySpeakerReceiverIDs() const;
    std::vector<DeviceID> speakerIdentificationOrderedDeviceIDs() const;

    // The receiver's usable device clock at host time `at`: the synchronized
    // update of its current device session, whose generation and calibration
    // a flow binds its messages to and whose mapping converts its times.
    std::optional<ClockSynchronizationUpdate> usableDeviceClock(const DeviceID& receiver,
                                                                std::uint64_t at) const;
    bool hasUsableDeviceClock(const DeviceID& receiver, std::uint64_t at) const;
    bool isAudioReadySpeakerWithUsableDeviceClock(const DeviceID& receiver, std::uint64_t at) const;
    bool hasReadyAudioRoleAndUsableDeviceClock(const DeviceID& receiver, std::uint64_t at) const;

    // Whether a flow may start now; each start reads its own again.
    bool canStartSpeakerTest() const;
    bool canStartSurroundGroupPulse() const;
    bool canStartAcousticCalibration() const;
    bool canStartListenerLocalization() const;
    bool canStartRoomAcousticMeasurement() const;
    // Any flow record is present.
    bool isAnyFlowRunning() const { return records_.anyRunning(); }
    // Why the computer's sound may not start now because a flow or the
    // camera calibration runs, or none.
    std::optional<std::string> programAudioStartBlocker() const;

    // Cancels the slot's timer and arms `body` after `delay`; the body runs
    // with the controller and the flow it was armed for, only while the
    // controller lives and the slot still holds this timer.
    void replaceFlowTimeoutTask(FlowTimeoutSlot slot, const Uuid& flowID,
                                std::chrono::nanoseconds delay,
                                std::function<void(AcousticFlowsController&, const Uuid&)> body);
    void cancelFlowTimeoutTask(FlowTimeoutSlot slot);
    bool hasFlowTimeoutTask(FlowTimeoutSlot slot) const { return timeoutSlots_.contains(slot); }

    // The device clock.
    const ClockSynchronizationService& deviceClockService() const { return deviceClockService_; }
    void startDeviceClock(const DeviceID& receiver, const Uuid& deviceSessionID);
    void stopDeviceClock(const DeviceID& receiver);
    void stopAllDeviceClocks();
    void publishDeviceClockDiagnostics();

    // The synchronized pulse and the distance measurement.
    SurroundGroupPulseFlow& surroundGroupPulse();
    AcousticDistanceFlow& acousticDistance();
    // The left/right speaker test and the move of the pair's displays.
    LeftRightSpeakerTest& speakerTest() { return *speakerTest_; }
    // The listener's direction from one clap or spoken cue, and the
    // receivers' placement revisions.
    ListenerLocalizationFlow& listenerLocalization();
    void startListenerLocalization();
    const std::map<DeviceID, std::uint64_t>& listenerPlacementRevisions();
    // The room measurement and the room correction it proposes.
    RoomAcousticMeasurementFlow& roomAcousticMeasurement();
    RoomAcousticCorrections& roomCorrections() { return roomCorrections_; }
    const RoomAcousticCorrections& roomCorrections() const { return roomCorrections_; }
    std::optional<DeviceID> readyRoomMeasurementSensorID() const;

    // The flows' cancels, each telling its participants to cancel and
    // setting its status line to `status` when given.
    void cancelSpeakerTest(bool sendCancel, const std::optional<std::string>& status);
    void cancelSurroundGroupPulse(bool sendCancel, const std::optional<std::string>& status);
    void cancelAcousticCalibration(const std::optional<std::string>& status);
    void cancelListenerLocalization(const std::optional<std::string>& status);
    void stopRoomAcousticMeasurement(bool notify, const std::optional<std::string>& status);

    // What the rest of the host tells the flows.
    // The model stops: every flow ends without a text, telling its
    // participants, and the room corrections go. The clocks have ended
    // before, silently (stopAllDeviceClocks).
    void stop();
    // The receiver's session ends (by the user's disconnect when `byUser`,
    // else by its clean-up); runs before anything of it is taken apart.
    void receiverEnded(const DeviceID& receiver, bool byUser);
    // The receiver's display configuration changes.
    void displayConfigurationChanged(const DeviceID& receiver);

    // DeviceClockSeam.
    void start(const DeviceID& receiver, const Uuid& deviceSessionID) override {
        startDeviceClock(receiver, deviceSessionID);
    }
    void stop(const DeviceID& receiver) override { stopDeviceClock(receiver); }
    void handleDeviceClockReply(const DeviceClockReply& reply, const DeviceID& sender,
                                std::uint64_t receivedAtNanoseconds) override;
    void handleDeviceClockAcknowledgement(const DeviceClockAcknowledgement& acknowledgement,
                                          const DeviceID& sender) override;

    // AcousticFlowsSeam.
    void handleSpeakerTestReceipt(const ReceiverSpeakerTestReceipt& receipt,
                                  const DeviceID& sender) override;
    void handleSurroundGroupPulseReceipt(const SurroundGroupPulseReceipt& receipt,
                                         const DeviceID& sender) override;
    void handleAcousticCalibrationStatus(const AcousticCalibrationStatus& status,
                                         const DeviceID& sender) override;
    void handleAcousticCalibrationObservation(const AcousticCalibrationObservation& observation,
                                              const DeviceID& sender) override;
    void handleListenerLocalizationStatus(const ListenerLocalizationStatus& status,
                                          const DeviceID& sender) override;
    void handleListenerArrivalObservation(const ListenerArrivalObservation& observation,
                                          const DeviceID& sender) override;
    void handleSpeakerPlacementMotion(const SpeakerPlacementMotionReport& report,
                                      const DeviceID& sender) override;
    void handleRoomAcousticMeasurementStatus(const RoomAcousticMeasurementStatus& status,
                                             const DeviceID& sender) override;
    void handleRoomAcousticMeasurementReport(const RoomAcousticMeasurementReport& report,
                                             const DeviceID& sender) override;
    void handleRoomAcousticSpeakerEmissionReceipt(const RoomAcousticSpeakerEmissionReceipt& receipt,
                                                  const DeviceID& sender) override;

private:
    // The controller's side of its flows' delegates
    // (acoustic_flows_wiring.hpp).
    class SpeakerTestWiring;
    class SurroundPulseWiring;
    class DistanceWiring;
    class ListenerWiring;
    class CorrectionsWiring;

    AcousticFlowsController(Services services, HostStatePublisher& publisher, Delegate& delegate,
                            SoundDelegate& soundDelegate, RoomDelegate& roomDelegate);

    // One receiver's probe task: a chain of delayed steps, each of which
    // acts only while `loopID` is still the receiver's entry.
    struct ProbeLoop {
        Uuid deviceSessionID;
        std::uint64_t loopID = 0;
        TaskHandle timer;
    };
    struct TimeoutSlot {
        std::uint64_t armID = 0;
        TaskHandle timer;
    };

    bool currentSession(const DeviceID& receiver, const Uuid& deviceSessionID) const;
    // The receiver's clock holds still for a running flow bound to it.
    bool isHeldForBoundFlow(const DeviceID& receiver) const;
    bool isDistanceMeasurementBegun() const;
    void scheduleProbeStep(const DeviceID& receiver, std::uint64_t loopID,
                           std::chrono::nanoseconds delay, int probeIndex);
    void runProbeStep(const DeviceID& receiver, std::uint64_t loopID, int probeIndex);
    void restartDeviceClockIfFailed(const DeviceID& receiver, const Uuid& deviceSessionID);
    void sendDeviceClockProbe(const DeviceID& receiver, const Uuid& deviceSessionID);
    void scheduleDeviceClockCalibrationPublish(const DeviceID& receiver,
                                               const Uuid& deviceSessionID, const Uuid& generation);
    void publishPendingDeviceClockCalibration(const DeviceID& receiver, const Uuid& deviceSessionID,
                                              const Uuid& publishGeneration,
                                              const Uuid& generation);
    void sendDeviceClockCalibration(const ClockSynchronizationUpdate& update,
                                    const DeviceID& receiver, const Uuid& deviceSessionID);
    void cancelCalibrationPublish(const DeviceID& receiver);
    // Sends the start of a distance measurement that waits for its
    // devices' clocks; the distance measurement plugs in here.
    void sendAcousticCalibrationStart();

    Services services_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;
    SoundDelegate& soundDelegate_;
    RoomDelegate& roomDelegate_;
    // Made with the controller, before the flows they serve.
    std::unique_ptr<SpeakerTestWiring> speakerTestWiring_;
    std::unique_ptr<SurroundPulseWiring> surroundPulseWiring_;
    std::unique_ptr<DistanceWiring> distanceWiring_;
    std::unique_ptr<ListenerWiring> listenerWiring_;
    std::unique_ptr<CorrectionsWiring> correctionsWiring_;
    MasterMediaClock masterMediaClock_;
    ClockSynchronizationService deviceClockService_;
    AcousticFlowRecords records_;

    std::map<DeviceID, ProbeLoop> deviceClockTasks_;
    std::map<DeviceID, TaskHandle> deviceClockCalibrationPublishTasks_;
    std::map<DeviceID, Uuid> deviceClockCalibrationPublishGenerations_;
    std::uint64_t lastLoopID_ = 0;
    std::map<FlowTimeoutSlot, TimeoutSlot> timeoutSlots_;
    std::shared_ptr<LeftRightSpeakerTest> speakerTest_;
    std::uint64_t lastArmID_ = 0;
    // Made on first use, once the controller is shared.
    std::shared_ptr<SurroundGroupPulseFlow> surroundGroupPulse_;
    std::shared_ptr<AcousticDistanceFlow> acousticDistance_;
    std::shared_ptr<ListenerLocalizationFlow> listenerLocalization_;
    RoomAcousticCorrections roomCorrections_;
    std::shared_ptr<RoomAcousticMeasurementFlow> roomAcousticMeasurement_;
};

}  // namespace quorvel
