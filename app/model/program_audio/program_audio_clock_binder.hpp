#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/video/stream_task.hpp"
#include "core/audio/program_audio_clock_messages.hpp"
#include "core/audio/program_audio_configuration.hpp"
#include "core/clock/clock_synchronization_service.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

struct ProgramAudioContext;

// Binding every speaker of a session to the program-audio clock: readiness,
// reused device clocks, probe rounds, replies, delayed calibrations and the
// diagnostics. Owns the clock service, each speaker's binding and the
// calibrations waiting to be sent. Main actor only.
class ProgramAudioClockBinder {
public:
    explicit ProgramAudioClockBinder(ProgramAudioContext& context);
    ~ProgramAudioClockBinder();
    ProgramAudioClockBinder(const ProgramAudioClockBinder&) = delete;
    ProgramAudioClockBinder& operator=(const ProgramAudioClockBinder&) = delete;

    ClockSynchronizationService& service() { return clockService_; }
    const ClockSynchronizationService& service() const { return clockService_; }
    const std::map<DeviceID, ProgramAudioClockBinding>& clockBindings() const {
        return clockBindings_;
    }

    void bindProgramAudioClocks(
        const Uuid& sessionID, const std::map<DeviceID, ProgramAudioConfiguration>& configurations);
    void handleProgramAudioClockReply(const ProgramAudioClockReply& reply, const DeviceID& sender,
                                      std::uint64_t receivedAtNanoseconds);
    void publishClockDiagnostics();
    // A resumed group probes at once, with the rounds counted afresh.
    void restartClockRoundsAfterResume(const Uuid& sessionID);
    void sendProgramAudioClockProbe(const DeviceID& receiver, const Uuid& sessionID);
    void restartProgramAudioClockIfFailed(const DeviceID& receiver, const Uuid& sessionID,
                                          ClockSynchronizationTrigger trigger);
    // A rejoining channel's binding and its fresh clock session; throws
    // when the session does not begin.
    void bindRejoiningChannel(const DeviceID& receiver, const Uuid& sessionID, const Bytes& token);
    // The channel left the group: its binding, node and waiting calibration go.
    void unbindChannel(const DeviceID& receiver);
    // A rejoin that did not begin: the binding and the node go.
    void dropBinding(const DeviceID& receiver);
    // The receiver's waiting calibration goes.
    void cancelCalibration(const DeviceID& receiver);
    // The session ended: no task, binding or node is left.
    void reset();

private:
    // The clock binding task of one session.
    struct ClockTaskState {
        StreamTaskPointer task = StreamTask::make();
        Uuid sessionID;
        std::map<DeviceID, ClockSynchronizationUpdate> adopted;
        std::uint64_t deadline = 0;
        int round = 0;
    };
    void awaitReadiness(std::shared_ptr<ClockTaskState> task);
    void sendReusedCalibrations(std::shared_ptr<ClockTaskState> task);
    void awaitCaptureAfterReuse(std::shared_ptr<ClockTaskState> task, int polls);
    void beginProbing(std::shared_ptr<ClockTaskState> task);
    void startRound(std::shared_ptr<ClockTaskState> task);
    void burst(std::shared_ptr<ClockTaskState> task, int sent);
    void afterSettling(std::shared_ptr<ClockTaskState> task);
    void afterSteady(std::shared_ptr<ClockTaskState> task);
    bool clockTaskLives(const ClockTaskState& task) const;
    void sendProgramAudioClockProbes(const Uuid& sessionID);
    void refreshProgramAudioClocks(const Uuid& sessionID);
    void scheduleProgramAudioClockCalibration(const DeviceID& receiver, const Uuid& sessionID,
                                              const Uuid& clockGeneration);
    void publishCalibration(const DeviceID& receiver, const Uuid& sessionID,
                            const Uuid& publishGeneration, const Uuid& clockGeneration);
    void sendCalibration(const DeviceID& receiver, const Uuid& sessionID,
                         const ClockSynchronizationUpdate& update);
    void stop(const std::string& reason);

    ProgramAudioContext& context_;
    ClockSynchronizationService clockService_;
    std::map<DeviceID, ProgramAudioClockBinding> clockBindings_;
    std::map<DeviceID, StreamTaskPointer> calibrationPublishTasks_;
    std::map<DeviceID, Uuid> calibrationPublishGenerations_;
    std::shared_ptr<ClockTaskState> clockTask_;
};

}  // namespace quorvel
