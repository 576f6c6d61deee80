#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/video/stream_task.hpp"
#include "core/audio/program_audio_mixer_policy.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

class ProgramAudioMediaRoad;
struct ProgramAudioContext;

// The mixer strip (gain, group mute, solo) and the two timing trims of each
// channel, the effective volume each channel plays at, and the spaced-out
// delivery of volume changes to the playing group. Main actor only.
class ProgramAudioMixer {
public:
    // What the mixer asks of the layout.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The outputs that could play: the computer's own, then the speakers.
        virtual std::vector<DeviceID> programAudioOutputDeviceIDs() const = 0;
    };

    ProgramAudioMixer(ProgramAudioContext& context, ProgramAudioMediaRoad& road,
                      Delegate& delegate);
    ~ProgramAudioMixer();
    ProgramAudioMixer(const ProgramAudioMixer&) = delete;
    ProgramAudioMixer& operator=(const ProgramAudioMixer&) = delete;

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

    ProgramAudioChannelControl programAudioChannelControl(const DeviceID& channel) const;
    double programAudioDelayTrimMilliseconds(const DeviceID& channel) const;
    std::optional<double> programAudioDistanceFromListenerMeters(const DeviceID& channel) const;
    double effectiveProgramAudioChannelVolume(const DeviceID& channel,
                                              const std::set<DeviceID>& among) const;

    // The group volume changed (already clamped and stored).
    void groupVolumeChanged();
    void restartVolumeBroadcast();
    // The stop: no volume change waits any more.
    void cancelVolumeBroadcast();

private:
    void broadcastProgramAudioVolume();
    std::string channelName(const DeviceID& channel) const;
    void storeChannelControl(const DeviceID& channel, const ProgramAudioChannelControl& control);
    void changeMuteOrSolo(const DeviceID& channel, bool solo, bool on);

    ProgramAudioContext& context_;
    ProgramAudioMediaRoad& road_;
    Delegate& delegate_;
    StreamTaskPointer volumeBroadcastTask_;
};

}  // namespace quorvel
