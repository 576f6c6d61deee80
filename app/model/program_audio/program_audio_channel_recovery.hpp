#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/model/receiver_task_map.hpp"
#include "core/audio/program_audio_configuration.hpp"
#include "core/audio/program_audio_playback_health.hpp"
#include "core/audio/program_audio_quality_recovery.hpp"
#include "core/audio/program_audio_status.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_group_recovery_coordinator.hpp"

namespace quorvel {

class ProgramAudioClockBinder;
class ProgramAudioMediaRoad;
struct ProgramAudioContext;

// Each channel's playback health and its way out of the playing group and
// back: the health shown without flooding the views, the quality monitor's
// verdicts, the one place a channel leaves the group, and the rejoin on a
// freshly measured clock with its fade-in. Main actor only.
class ProgramAudioChannelRecovery {
public:
    // What the recovery asks of the mixer.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual double effectiveChannelVolume(const DeviceID& channel,
                                              const std::set<DeviceID>& among) const = 0;
        // The group's volumes go out again after the usual short wait.
        virtual void restartVolumeBroadcast() = 0;
    };

    ProgramAudioChannelRecovery(ProgramAudioContext& context, ProgramAudioClockBinder& clock,
                                ProgramAudioMediaRoad& road, Delegate& delegate);
    ProgramAudioChannelRecovery(const ProgramAudioChannelRecovery&) = delete;
    ProgramAudioChannelRecovery& operator=(const ProgramAudioChannelRecovery&) = delete;

    void publishPlaybackHealth(const ProgramAudioPlaybackHealth& health, const DeviceID& receiver);
    bool observePlaybackHealth(const ProgramAudioPlaybackHealth& health, const DeviceID& receiver);
    bool observeStatusFailure(std::optional<ProgramAudioFailure> failure, const DeviceID& receiver);
    bool updateSurroundRecovery(const DeviceID& receiver, bool removesEndpoint, bool awaitsRejoin);
    bool resynchronizeProgramAudioChannel(const DeviceID& receiver, ProgramAudioQualityIssue issue,
                                          int attempt);
    void isolateProgramAudioChannel(const DeviceID& receiver, ProgramAudioQualityIssue issue);
    bool beginProgramAudioChannelRejoin(const DeviceID& receiver);
    void completeChannelRejoin(const DeviceID& receiver, const Uuid& sessionID);
    // Every channel's health, monitor and recovery task goes with the session.
    void resetProgramAudioChannelRecovery();
    // The receiver's display name followed by the text for its failure.
    std::string programAudioFailureText(std::optional<ProgramAudioFailure> failure,
                                        const DeviceID& receiver) const;

private:
    // What the quality recovery makes of a reported failure; false for the
    // failures it does not take up.
    bool observeProgramAudioStatus(ProgramAudioFailure failure, const DeviceID& receiver);
    bool actOnQualityDecision(const DeviceID& receiver,
                              const ProgramAudioQualityRecoveryDecision& decision);
    void runProgramAudioAutomaticRecovery(const Uuid& sessionID, const DeviceID& receiver);
    void runProgramAudioRejoinTimeout(const Uuid& sessionID, const DeviceID& receiver);
    void failProgramAudioChannelRejoinStart(const DeviceID& receiver,
                                            SurroundGroupRecoveryCoordinator coordinator);
    void failProgramAudioChannelRejoinCompletion(const DeviceID& receiver);
    void startProgramAudioRejoinProbes(const DeviceID& receiver, const Uuid& sessionID);
    void runProgramAudioRejoinProbes(const Uuid& sessionID, const DeviceID& receiver);
    void sendProgramAudioRejoinProbe(const Uuid& sessionID, const DeviceID& receiver, int sent);
    // The ramp starts once the channel's first returning block plays, at
    // `rejoinAtNanoseconds` on the master clock.
    void startProgramAudioChannelFadeIn(const DeviceID& receiver, const Uuid& sessionID,
                                        const ProgramAudioConfiguration& configuration,
                                        std::uint64_t rejoinAtNanoseconds);
    void runProgramAudioChannelFadeIn(const Uuid& sessionID, const DeviceID& receiver,
                                      const ProgramAudioConfiguration& configuration, int step,
                                      std::chrono::nanoseconds untilNextStep);

    ProgramAudioContext& context_;
    ProgramAudioClockBinder& clock_;
    ProgramAudioMediaRoad& road_;
    Delegate& delegate_;
    // Continuous-clock instants of each channel's last published health.
    std::map<DeviceID, std::uint64_t> playbackHealthPublishedAt_;
    // Kept while a channel is out of the group, so its window survives.
    std::map<DeviceID, ProgramAudioQualityRecoveryMonitor> qualityRecoveryMonitors_;
    ReceiverTaskMap automaticRecoveryTasks_;
    ReceiverTaskMap automaticRecoveryTimeoutTasks_;
    ReceiverTaskMap rejoinProbeTasks_;
    ReceiverTaskMap rejoinFadeTasks_;
};

}  // namespace quorvel
