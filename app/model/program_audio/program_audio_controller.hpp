#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/program_audio/program_audio_group_session.hpp"
#include "app/model/program_audio/program_audio_platform.hpp"
#include "app/model/receiver_task_map.hpp"
#include "app/model/seams/program_audio_seam.hpp"
#include "app/model/video/stream_task.hpp"
#include "core/audio/program_audio_configuration.hpp"
#include "core/audio/program_audio_control.hpp"
#include "core/audio/program_audio_quality_recovery.hpp"
#include "core/audio/program_audio_room_correction.hpp"
#include "core/audio/program_audio_skin_group_policy.hpp"
#include "core/clock/clock_synchronization_service.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/skin/program_audio_visual_level.hpp"
#include "core/skin/speaker_skin_style.hpp"
#include "core/surround/surround_device_role_recommendations.hpp"
#include "core/surround/surround_group_recovery_coordinator.hpp"
#include "core/surround/surround_output_device_kind.hpp"
#include "core/surround/surround_playback_timing_planner.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

struct ControlMessage;
struct ProgramAudioContext;
class ProgramAudioChannelRecovery;
class ProgramAudioClockBinder;
class ProgramAudioGroupLayout;
class ProgramAudioGroupStart;
class ProgramAudioMediaRoad;
class ProgramAudioMixer;
class ProgramAudioPause;
class ProgramAudioRoles;
class ProgramAudioSkins;

// One receiver's binding to the program-audio clock: the session it belongs
// to and the token every probe and calibration for it carries.
struct ProgramAudioClockBinding {
    Uuid sessionID;
    Bytes audioSessionToken;
    bool operator==(const ProgramAudioClockBinding&) const = default;
};

// The computer's sound sent to the speaker group, from each speaker's
// announced audio channel to the playing group and back: it opens every
// speaker's encrypted channel (UDP or a USB tunnel) and registers it with the
// broadcaster, decides whether a start is allowed and which role each output
// plays, builds the receivers' configurations and the timing plan, binds each
// speaker to the program-audio clock with probe rounds and calibrations,
// starts the capture behind the output isolation once every speaker has
// confirmed the common time, watches the isolation, delivers volume changes,
// and tears a session down through one stop.
//
// Each of those jobs is a part of its own, owned here: the layout (what may
// play where, the configurations and the plan), the start, the clock
// binding, the media road with each speaker's channel, the mixer, the roles,
// the pause, the skins and the channels' recovery. The controller composes
// them, answers what they ask of one another, owns the one teardown, and is
// the entry point the model and the views call.
//
// Every asynchronous step is a StreamTask chain on the main actor that holds
// the controller weakly and re-checks the switch and the session after each
// wait; a session's work compares its session id with the current one before
// it acts. Components report on their own queues and hop here.
//
// Main actor only.
class ProgramAudioController final : public ProgramAudioSeam,
                                     public std::enable_shared_from_this<ProgramAudioController> {
public:
    struct Services {
        MainActor& mainActor;
        // Uptime for the fanout's presentation times, as the broadcaster's.
        const Clock& clock;
        UserDefaults& defaults;
        ProgramAudioPlatform platform;
        // The USB multiplexing client of the tunnels; without it a receiver
        // on a cable gets no audio channel.
        std::shared_ptr<USBMuxRequesting> usbClient;
        // Host uptime in nanoseconds, the clock that stamps control arrivals.
        std::function<std::uint64_t()> masterNow;
    };

    // What the controller asks of the model and its other controllers. Main
    // actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The receivers and their sessions.
        virtual DeviceID hostID() const = 0;
        virtual const std::map<DeviceID, PendingReceiver>& pending() const = 0;
        // Changes the receiver's record in place and republishes the rows;
        // false without one.
        virtual bool updatePending(const DeviceID& receiver,
                                   const std::function<void(PendingReceiver&)>& edit) = 0;
        virtual void send(const DeviceID& receiver, ControlMessage message) = 0;
        virtual std::optional<ControlEndpoint> remoteEndpoint(const DeviceID& receiver) const = 0;
        // Ends the receiver's session, telling it `reason`.
        virtual void cleanupReceiver(const DeviceID& receiver, const std::string& reason) = 0;
        virtual void markRoleReady(const DeviceID& receiver, DeviceSessionRoles role) = 0;
        virtual void failSpeakerRolePreparation(DeviceSessionRoles roles, const DeviceID& receiver,
                                                DeviceSessionConnectionFailure failure) = 0;
        virtual void restoreConfirmedSpeakerIdentificationPlan(
            std::span<const DeviceID> receivers) = 0;

        // Opens a privacy pane; sets the general status line either way.
        virtual void openPrivacySettings(const std::string& pane,
                                         const std::string& failureText) = 0;

        // The acoustic flows.
        // The device clocks of the acoustic flows; none without them.
        virtual const ClockSynchronizationService* deviceClockService() const = 0;
        // Why a running acoustic flow or camera calibration keeps the sound
        // from starting now, or none.
        virtual std::optional<std::string> calibrationFlowBlocker() const = 0;
        // Whether a room measurement runs: a start it blocks is kept and runs
        // once the measurement ends.
        virtual bool roomMeasurementRunning() const = 0;
        // The speaker's approved room correction while its approval holds.
        virtual std::optional<ProgramAudioRoomCorrection> roomCorrection(
            const DeviceID& receiver) const = 0;

        // The group volume: clamped, stored and broadcast to the group.
        virtual void setProgramAudioVolume(double volume) = 0;
    };

    static constexpr std::chrono::milliseconds kVolumeBroadcastDelay{30};
    static constexpr std::chrono::seconds kReadinessWait{2};
    static constexpr std::chrono::milliseconds kPoll{20};
    static constexpr int kReusedCalibrationPolls = 50;
    static constexpr std::chrono::milliseconds kProbeSpacing{40};
    static constexpr int kProbesPerRound = 6;
    static constexpr std::chrono::seconds kSettlingWait{2};
    static constexpr std::chrono::seconds kSteadyWait{10};
    static constexpr std::chrono::milliseconds kCalibrationPublishDelay{100};
    // The isolation is checked twice per quarter second, and a breach counts
    // once the next check still sees it: a stream that starts on the
    // computer's output is moved away by the isolation within that time.
    static constexpr std::chrono::milliseconds kIsolationCheck{125};
    static constexpr std::chrono::milliseconds kRestoreDelay{80};
    static constexpr std::chrono::milliseconds kApprovalHintDelay{1500};
    static constexpr std::string_view kSlowCaptureHint =
        "컴퓨터 소리 캡처를 시작하는 데 평소보다 오래 걸리고 있습니다. PulseAudio 또는 "
        "PipeWire가 실행 중인지 확인하세요. 연결은 유지됩니다.";
    static constexpr std::uint64_t kRedundantCopyDelayMilliseconds = 40;
    static constexpr double kMaximumPresentationLeadMilliseconds = 500;

    static std::shared_ptr<ProgramAudioController> create(Services services,
                                                          HostStatePublisher& publisher,
                                                          Delegate& delegate);
    ~ProgramAudioController() override;
    ProgramAudioController(const ProgramAudioController&) = delete;
    ProgramAudioController& operator=(const ProgramAudioController&) = delete;

    // ProgramAudioSeam.
    bool isProgramAudioEnabled() const override {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return state().programAudioEnabled;
    }
    bool isMissingSpeaker(const DeviceID& receiver) const override;
    void stopProgramAudio(const std::string& reason) override {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        teardown(reason);
    }
    void clearSpeakerIdentificationPlans() override;
    void startProgramAudioGroup() override;
    // The room measurement has ended: a start it held back runs now.
    void resumeStartHeldForRoomMeasurement();
    bool isStartHeldForRoomMeasurement() const;
    void startProgramAudioForAudioOnlyReceiver(const DeviceID& receiver) override;
    void dropAudioTransport(const DeviceID& receiver) override;
    std::vector<DeviceID> orderedAudioRoleReceiverIDs() const override;
    void startProgramAudioSender(const DeviceID& receiver) override;
    void sendSpeakerSkinGroupContext() override;
    void handleSpeakerSkinGroupSelectionRequest(const SpeakerSkinGroupSelectionRequest& request,
                                                const DeviceID& sender) override;
    void handleProgramAudioRemoteCommand(const ProgramAudioRemoteCommand& command,
                                         const DeviceID& sender) override;
    void handleProgramAudioClockReply(const ProgramAudioClockReply& reply, const DeviceID& sender,
                                      std::uint64_t receivedAtNanoseconds) override;
    std::optional<Uuid> programAudioSessionID() const override {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return group_.sessionID;
    }
    bool isActiveReceiver(const DeviceID& receiver) const override {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return group_.activeReceiverIDs.contains(receiver);
    }
    std::size_t activeReceiverCount() const override {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return group_.activeReceiverIDs.size();
    }
    bool isRejoiningSpeaker(const DeviceID& receiver) const override;
    std::optional<std::size_t> missingSpeakerCount() const override;
    bool isCaptureStarted() const override {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return group_.isCaptureStarted();
    }
    ClockSynchronizationService* clockService() override;
    void recordReportedOutputLatency(const DeviceID& receiver, double milliseconds) override;
    bool applyReportedOutputLatency() override;
    // The output latency the receiver last reported in its current device
    // session, kept when the sound stops: the room measurement, which runs
    // only while the sound is off, times each speaker's node with it.
    std::optional<double> lastReportedOutputLatencyMilliseconds(const DeviceID& receiver) const;
    void markReceiverBufferReady(const DeviceID& receiver) override {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        group_.readyReceiverIDs.insert(receiver);
    }
    std::string statusText() const override {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return state().programAudioStatus;
    }
    void setStatusText(const std::string& text) override;
    void publishClockDiagnostics() override;
    void completeChannelRejoin(const DeviceID& receiver, const Uuid& sessionID) override;
    void startCaptureWhenSynchronized(const Uuid& sessionID) override;
    void publishPlaybackHealth(const ProgramAudioPlaybackHealth& health,
                               const DeviceID& receiver) override;
    bool observePlaybackHealth(const ProgramAudioPlaybackHealth& health,
                               const DeviceID& receiver) override;
    bool observeStatusFailure(std::optional<ProgramAudioFailure> failure,
                              const DeviceID& receiver) override;
    bool updateSurroundRecovery(const DeviceID& receiver, bool removesEndpoint,
                                bool awaitsRejoin) override;
    bool receiverLost(const DeviceID& receiver) override;

    // The user's switches.
    // Without a reason the status line stays as it is.
    void stopProgramAudio() {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        teardown(std::nullopt);
    }
    // The user turns the computer's sound off: no audio-only receiver waits
    // to join any more, and the status line says the sound goes off.
    void switchProgramAudioOff();
    void setIncludesMacLocalSpeaker(bool included);
    // The group volume changed (already clamped and stored).
    void groupVolumeChanged();
    // The waiting audio-only starts become `ready` (those of the waiting
    // receivers that may start now), tried one by one until the group plays.
    void resumePendingAudioOnlyStarts(std::set<DeviceID> ready);
    // The receiver's record is gone: the other speakers learn the group's
    // new size.
    void receiverRemoved(const DeviceID& receiver);
    // Gives the computer its own output back at once (the host stops).
    void restoreMacOutputIsolationNow();
    // The host stops: every speaker's channel closes with its receiver, no
    // set-up still under way (a tunnel not yet answered) counts afterwards,
    // and no audio-only start waits any more.
    void closeAllChannels();

    bool isPaused() const {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return state().programAudioPaused;
    }
    void setPaused(bool paused);
    // Pause and resume of the whole group, from the computer's own switch
    // (no requester) or a receiver's remote command.
    void setProgramAudioGroupPaused(bool paused, std::optional<DeviceID> requester = std::nullopt);
    void toggleProgramAudioGroupPause();
    void resumeProgramAudioGroup(const Uuid& sessionID);

    // The mixer strip and the timing trims of each channel.
    bool isProgramAudioChannel(const DeviceID& device) const;
    bool isAnyProgramAudioChannelSoloed() const;
    void setProgramAudioChannelGain(double gain, const DeviceID& channel);
    void setProgramAudioChannelMuted(bool muted, const DeviceID& channel);
    void setProgramAudioChannelSoloed(bool soloed, const DeviceID& channel);
    void clearProgramAudioSolo();
    void resetProgramAudioMixer();
    void clearProgramAudioMuteAndSolo();
    void setProgramAudioDelayTrim(double stepMilliseconds, const DeviceID& channel);
    void resetProgramAudioDelayTrim(const DeviceID& channel);
    void setProgramAudioDistance(double stepMeters, const DeviceID& channel);
    void clearProgramAudioDistance(const DeviceID& channel);
    // The help line under the computer-sound switch.
    std::string programAudioToggleHelpText() const;

    // Moving a channel role to another output, live while sound plays.
    void setProgramAudioChannelRole(SurroundChannelRole role, const DeviceID& device);
    void resetProgramAudioChannelRoles();
    void applyProgramAudioTimingChange();
    std::optional<std::map<DeviceID, ProgramAudioConfiguration>>
    programAudioConfigurationsForTimingChange(const Uuid& sessionID) const;

    // The speakers' skins kept in step over the group.
    std::vector<DeviceID> speakerSkinGroupReceiverIDs() const;
    void resetProgramAudioSkinAnalysis();
    void analyzeProgramAudioLevel(const ProgramAudioVisualLevel& level);
    std::optional<std::string> recommendedSpeakerSkinTitle() const;
    void applyRecommendedSpeakerSkin();
    // The number of receivers the skin was sent to: all members or none.
    std::size_t applySpeakerSkinToGroup(SpeakerSkinStyle skin, const Uuid& requestID,
                                        std::optional<std::uint16_t> transitionMilliseconds);

    // A channel's quality verdicts, its loss and its return.
    bool resynchronizeProgramAudioChannel(const DeviceID& receiver, ProgramAudioQualityIssue issue,
                                          int attempt);
    void isolateProgramAudioChannel(const DeviceID& receiver, ProgramAudioQualityIssue issue);
    bool beginProgramAudioChannelRejoin(const DeviceID& receiver);

    // Availability and roles.
    std::optional<std::string> programAudioUnavailableReason() const;
    std::vector<DeviceID> programAudioOutputDeviceIDs() const;
    SurroundOutputDeviceKind surroundOutputDeviceKind(const DeviceID& device) const;
    bool isSpeakerLeftRightConfirmed() const;
    int programAudioChannelCount() const;
    std::optional<SurroundDeviceRoles> programAudioChannelAssignments(
        std::span<const DeviceID> receivers) const;
    ProgramAudioChannelControl programAudioChannelControl(const DeviceID& channel) const;
    double programAudioDelayTrimMilliseconds(const DeviceID& channel) const;
    std::optional<double> programAudioDistanceFromListenerMeters(const DeviceID& channel) const;
    double effectiveProgramAudioChannelVolume(const DeviceID& channel,
                                              const std::set<DeviceID>& among) const;

    // Configurations and timing.
    std::optional<std::map<DeviceID, ProgramAudioConfiguration>> buildProgramAudioConfigurations(
        const Uuid& sessionID) const;
    std::optional<MacLocalSurroundPlaybackConfiguration> makeMacLocalProgramAudioConfiguration(
        const Uuid& sessionID) const;
    SurroundPlaybackTimingPlan computeProgramAudioTimingPlan(
        const std::map<DeviceID, ProgramAudioConfiguration>& configurations) const;

    // The receiver's display name followed by the text for its failure.
    std::string programAudioFailureText(std::optional<ProgramAudioFailure> failure,
                                        const DeviceID& receiver) const;

    // For the views and tests.
    const std::map<DeviceID, ProgramAudioConfiguration>& configurations() const {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return group_.configurationsByReceiver;
    }
    const std::optional<MacLocalSurroundPlaybackConfiguration>& macLocalConfiguration() const {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return group_.macLocalConfiguration;
    }
    const std::optional<SurroundPlaybackTimingPlan>& timingPlan() const {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return group_.timingPlan;
    }
    const std::set<DeviceID>& readyReceiverIDs() const {
        QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
        return group_.readyReceiverIDs;
    }
    const std::map<DeviceID, ProgramAudioClockBinding>& clockBindings() const;
    bool hasTransportSetUp(const DeviceID& receiver) const;
    std::int64_t packetDropCount() const;
    const std::set<DeviceID>& pendingAudioOnlyStartReceiverIDs() const;

private:
    ProgramAudioController(Services services, HostStatePublisher& publisher, Delegate& delegate);
    void installCallbacks();
    // The one teardown of a session; idempotent.
    void teardown(std::optional<std::string> reason);

    const HostPublishedState& state() const { return publisher_.state(); }

    Services services_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;
    ProgramAudioGroupSession group_;
    std::unique_ptr<ProgramAudioContext> context_;
    std::unique_ptr<ProgramAudioSkins> skins_;
    std::unique_ptr<ProgramAudioClockBinder> clock_;
    class PartsDelegate;
    std::unique_ptr<PartsDelegate> partsDelegate_;
    std::unique_ptr<ProgramAudioMediaRoad> road_;
    std::unique_ptr<ProgramAudioMixer> mixer_;
    std::unique_ptr<ProgramAudioGroupLayout> layout_;
    std::unique_ptr<ProgramAudioRoles> roles_;
    std::unique_ptr<ProgramAudioGroupStart> start_;
    std::unique_ptr<ProgramAudioPause> pause_;
    std::unique_ptr<ProgramAudioChannelRecovery> recovery_;
};

}  // namespace quorvel
