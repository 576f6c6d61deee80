#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/model/program_audio/program_audio_platform.hpp"
#include "app/model/video/stream_task.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_playback_timing_planner.hpp"

namespace quorvel {

class ProgramAudioSpeakerChannels;
struct ProgramAudioContext;

// The road the computer's sound takes, as the model drives it: the
// transport's ProgramAudioPipeline (capture behind the output isolation,
// fanout, broadcaster, senders), each speaker's channel on it (its own part,
// owned here), the computer's own channel, the isolation monitor and the two
// ways the computer gets its own output back. Everything that starts, stops
// or configures that road is here; the rest of program audio decides when.
// Main actor only: the pipeline reports here on the main actor, and no chunk
// of sound passes through the model.
class ProgramAudioMediaRoad final : private ProgramAudioPipeline::Delegate {
public:
    // What the road asks of the rest of program audio.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // A lost channel came back while the group plays: its rejoin begins.
        virtual void beginChannelRejoin(const DeviceID& receiver) = 0;
    };

    ProgramAudioMediaRoad(ProgramAudioContext& context, Delegate& delegate);
    ~ProgramAudioMediaRoad();
    ProgramAudioMediaRoad(const ProgramAudioMediaRoad&) = delete;
    ProgramAudioMediaRoad& operator=(const ProgramAudioMediaRoad&) = delete;

    // The computer's own channel reports on its own queue; its reports hop
    // to the main actor.
    void installCallbacks();

    // Each speaker's channel.
    ProgramAudioSpeakerChannels& channels() { return *channels_; }
    const ProgramAudioSpeakerChannels& channels() const { return *channels_; }
    // The host stops: every channel closes, and a tunnel answered later
    // finds no set-up and is closed.
    void closeAllChannels();

    // Timing and volume.
    void applyProgramAudioTimingPlan(const SurroundPlaybackTimingPlan& plan);
    void setLocalChannelVolume(double volume, const Uuid& sessionID);
    // Takes the rebuilt configuration of the computer's own channel; false
    // when its restart failed.
    bool applyMacLocalTimingChange(const Uuid& sessionID,
                                   const MacLocalSurroundPlaybackConfiguration& configuration);

    // Capture and isolation.
    void setBroadcasting(bool broadcasting);
    // The start's capture, behind the output isolation; the group plays once
    // it runs.
    void startCapture(const Uuid& sessionID);
    // The group pauses: the capture and the isolation end, the speakers keep
    // their channels.
    void pauseCapture();
    // The capture of a resume, once the screen-capture source has stopped.
    void resumeCapture(const Uuid& sessionID);
    // The session ends: no capture, no isolation, no local channel.
    void stopCapture();
    void cancelProgramAudioAuthorizationGuidance();
    // Gives the computer its own output back at once (the host stops).
    void restoreMacOutputIsolationNow();

private:
    // The pipeline's reports.
    void captureLost(const Failure& failure) override;
    void sourceFormatChanged(const ProgramAudioSourceFormatTelemetry& format) override;
    void presentationTimingFailed(const Failure& failure) override;
    void sendFailed(const std::optional<DeviceID>& receiver, const Failure& failure) override;
    void packetDropped(const DeviceID& receiver) override;

    // Capture and isolation.
    void runCaptureTask(const StreamTaskPointer& task, const Uuid& sessionID, std::size_t count);
    void captureStarted(const StreamTaskPointer& task, const Uuid& sessionID, std::size_t count,
                        ProgramAudioIsolation::Result result);
    void captureFailed(const Uuid& sessionID, const Failure& failure);
    void undoCaptureStart();
    void beginProgramAudioAuthorizationGuidance(const Uuid& sessionID);
    void monitorMacOutputIsolation(const Uuid& sessionID);
    void checkIsolationLater(const StreamTaskPointer& task, const Uuid& sessionID,
                             bool failedBefore = false);
    void restoreMacOutputIsolation();
    void finishRestore();
    void stopCaptureSourceInTask();
    void setIsolated(bool isolated);
    // Runs once the screen-capture source has stopped: the capture start of
    // a resume, unless the group was paused again or the session ended.
    void runResumeTask(const StreamTaskPointer& task, const Uuid& sessionID, std::size_t count);
    bool isResumeTask(const StreamTaskPointer& task) const { return task && task == resumeTask_; }
    // How a capture or resume task whose tap failed or was cancelled ends.
    void captureTaskFailed(const StreamTaskPointer& task, const Uuid& sessionID,
                           const Failure& failure);
    // The delay of the computer's own channel in the running plan.
    double localChannelDelay() const;

    ProgramAudioContext& context_;
    Delegate& delegate_;
    ProgramAudioPlatform& platform_;
    // Before the channels, which send on it.
    std::shared_ptr<ProgramAudioPipeline> pipeline_;
    std::unique_ptr<ProgramAudioSpeakerChannels> channels_;

    bool isolationActive_ = false;

    StreamTaskPointer captureTask_;
    // The running resume task, also held in captureTask_.
    StreamTaskPointer resumeTask_;
    StreamTaskPointer guidanceTask_;
    StreamTaskPointer isolationMonitorTask_;
    StreamTaskPointer restoreTask_;

    // The capture start keeps the isolation its local channel plays on.
    struct LocalChannelIsolation {
        Uuid sessionID;
        MacProcessAudioIsolationSnapshot isolation;
    };
    std::optional<LocalChannelIsolation> localChannelIsolation_;
};

}  // namespace quorvel
