#pragma once

#include <set>

#include "core/support/device_id.hpp"

namespace quorvel {

class ProgramAudioClockBinder;
class ProgramAudioGroupLayout;
class ProgramAudioMediaRoad;
class ProgramAudioSkins;
struct ProgramAudioContext;

// Starting the speaker group: the checks, the configurations and the plan,
// the session opened on every speaker and handed to the clock binding; the
// start held back while a room measurement runs, and the audio-only
// receivers that wait to start the sound. Owns what waits to start; the
// session itself lives in the running group. Main actor only.
class ProgramAudioGroupStart {
public:
    ProgramAudioGroupStart(ProgramAudioContext& context, const ProgramAudioGroupLayout& layout,
                           ProgramAudioClockBinder& clock, ProgramAudioMediaRoad& road,
                           ProgramAudioSkins& skins);
    ProgramAudioGroupStart(const ProgramAudioGroupStart&) = delete;
    ProgramAudioGroupStart& operator=(const ProgramAudioGroupStart&) = delete;

    void startProgramAudioGroup();
    void startProgramAudioForAudioOnlyReceiver(const DeviceID& receiver);
    // The room measurement has ended: a start it held back runs now.
    void resumeStartHeldForRoomMeasurement();
    bool isStartHeldForRoomMeasurement() const { return startHeldForRoomMeasurement_; }
    // The waiting audio-only starts become `ready`, tried one by one until
    // the group plays.
    void resumePendingAudioOnlyStarts(std::set<DeviceID> ready);
    const std::set<DeviceID>& pendingAudioOnlyStartReceiverIDs() const {
        return pendingAudioOnlyStartReceiverIDs_;
    }
    // The receiver left: it waits no more.
    void forgetReceiver(const DeviceID& receiver) {
        pendingAudioOnlyStartReceiverIDs_.erase(receiver);
    }
    // The host stops: no audio-only start waits any more.
    void clearPendingAudioOnlyStarts() { pendingAudioOnlyStartReceiverIDs_.clear(); }
    // The user switched the sound off: nothing waits to start.
    void cancelWaitingStarts();

private:
    ProgramAudioContext& context_;
    const ProgramAudioGroupLayout& layout_;
    ProgramAudioClockBinder& clock_;
    ProgramAudioMediaRoad& road_;
    ProgramAudioSkins& skins_;
    std::set<DeviceID> pendingAudioOnlyStartReceiverIDs_;
    bool startHeldForRoomMeasurement_ = false;
};

}  // namespace quorvel
