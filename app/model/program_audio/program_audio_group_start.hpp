#pragma once

#include <map>
#include <optional>
#include <set>

#include "core/audio/mac_local_surround_playback.hpp"
#include "core/audio/program_audio_configuration.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_group_recovery_coordinator.hpp"
#include "core/surround/surround_playback_timing_planner.hpp"

namespace quorvel {

class ProgramAudioClockBinder;
class ProgramAudioGroupLayout;
class ProgramAudioMediaRoad;
class ProgramAudioSkins;
struct ProgramAudioContext;

// Starting the speaker group, from the user's switch to the capture: the
// checks, the configurations and the plan, the session opened on every
// speaker and handed to the clock binding, and the capture once every
// speaker confirmed the common time. The start is one walk through
// ProgramAudioStartStep, kept in the running group where the clock binding,
// the pause and the media road read it; the walk moves only in advance(),
// and only the pause, the capture's first run and the teardown move the step
// from outside it. Holds back a start while a room measurement runs, and
// keeps the audio-only receivers that wait to start the sound. Main actor
// only.
class ProgramAudioGroupStart {
public:
    ProgramAudioGroupStart(ProgramAudioContext& context, const ProgramAudioGroupLayout& layout,
                           ProgramAudioClockBinder& clock, ProgramAudioMediaRoad& road,
                           ProgramAudioSkins& skins);
    ProgramAudioGroupStart(const ProgramAudioGroupStart&) = delete;
    ProgramAudioGroupStart& operator=(const ProgramAudioGroupStart&) = delete;

    void startProgramAudioGroup();
    // Every speaker reported its output latency and holds the common time:
    // the capture starts, unless it runs already or the group is paused.
    void startCaptureWhenSynchronized(const Uuid& sessionID);
    void startProgramAudioForAudioOnlyReceiver(const DeviceID& receiver);
    // The room measurement has ended: a start it held back runs now.
    void resumeStartHeldForRoomMeasurement();
    bool isStartHeldForRoomMeasurement() const;
    // The waiting audio-only starts become `ready`, tried one by one until
    // the group plays.
    void resumePendingAudioOnlyStarts(std::set<DeviceID> ready);
    const std::set<DeviceID>& pendingAudioOnlyStartReceiverIDs() const {
        return pendingAudioOnlyStartReceiverIDs_;
    }
    // The receiver left: it waits no more.
    void forgetReceiver(const DeviceID& receiver);
    // The host stops: no audio-only start waits any more.
    void clearPendingAudioOnlyStarts();
    // The user switched the sound off: nothing waits to start.
    void cancelWaitingStarts();

private:
    // What the steps before the session hand on to the next one.
    struct Draft {
        bool wasHeld = false;
        Uuid sessionID;
        std::map<DeviceID, ProgramAudioConfiguration> configurations;
        std::optional<MacLocalSurroundPlaybackConfiguration> mac;
        SurroundPlaybackTimingPlan plan;
        std::optional<SurroundGroupRecoveryCoordinator> coordinator;
    };
    // Runs the current step and moves on; false once the start waits (for
    // the user, a room measurement, the clocks or the capture) or ended.
    bool advance();
    bool checkAvailability();
    bool buildConfigurations();
    bool planTiming();
    void openSession();
    void bindClocks();
    // The start ends before the session opens; the status line says why.
    bool fail(const std::string& text);

    ProgramAudioContext& context_;
    const ProgramAudioGroupLayout& layout_;
    ProgramAudioClockBinder& clock_;
    ProgramAudioMediaRoad& road_;
    ProgramAudioSkins& skins_;
    Draft draft_;
    std::set<DeviceID> pendingAudioOnlyStartReceiverIDs_;
};

}  // namespace quorvel
