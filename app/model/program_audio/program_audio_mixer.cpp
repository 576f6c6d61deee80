// The mixer strip (gain, group mute, solo) and the two timing trims of each
// channel, and the lines of the computer-sound switch. Gains, trims and distances
// are remembered per channel under its lower-case identifier; mute and solo
// last until computer sound stops.

#include "app/model/program_audio/program_audio_controller.hpp"
#include "core/audio/program_audio_mixer_policy.hpp"

namespace quorvel {

namespace Mixer = ProgramAudioMixerPolicy;
namespace Keys = ProgramAudioChannelSettingsKeys;

bool ProgramAudioController::isProgramAudioChannel(const DeviceID& device) const {
    const std::vector<DeviceID> outputs = programAudioOutputDeviceIDs();
    return Mixer::channels(outputs, group_.configurationsByReceiver, delegate_.hostID(),
                           group_.macLocalConfiguration.has_value())
        .contains(device);
}

bool ProgramAudioController::isAnyProgramAudioChannelSoloed() const {
    for (const DeviceID& output : programAudioOutputDeviceIDs()) {
        if (programAudioChannelControl(output).isSoloed) return true;
    }
    return false;
}

std::string ProgramAudioController::channelName(const DeviceID& channel) const {
    return Mixer::channelName(channel, delegate_.hostID(), name(channel));
}

void ProgramAudioController::storeChannelControl(const DeviceID& channel,
                                                 const ProgramAudioChannelControl& control) {
    publisher_.publish(
        [&](HostPublishedState& s) { s.programAudioChannelControls[channel] = control; });
}

void ProgramAudioController::setProgramAudioChannelGain(double gain, const DeviceID& channel) {
    if (!isProgramAudioChannel(channel)) return;
    const auto changed = Mixer::gainChange(programAudioChannelControl(channel), gain);
    if (!changed) return;
    storeChannelControl(channel, *changed);
    services_.defaults.set(Keys::channelGain(channel), changed->gain);
    if (state().programAudioEnabled) restartVolumeBroadcast();
}

void ProgramAudioController::setProgramAudioChannelMuted(bool muted, const DeviceID& channel) {
    changeMuteOrSolo(channel, false, muted);
}

void ProgramAudioController::setProgramAudioChannelSoloed(bool soloed, const DeviceID& channel) {
    changeMuteOrSolo(channel, true, soloed);
}

// Stored at once; heard and announced only while computer sound plays.
void ProgramAudioController::changeMuteOrSolo(const DeviceID& channel, bool solo, bool on) {
    if (!isProgramAudioChannel(channel)) return;
    const ProgramAudioChannelControl current = programAudioChannelControl(channel);
    const auto changed = solo ? Mixer::soloChange(current, on) : Mixer::muteChange(current, on);
    if (!changed) return;
    storeChannelControl(channel, *changed);
    if (!state().programAudioEnabled) return;
    restartVolumeBroadcast();
    const std::string name = channelName(channel);
    setStatusText(solo ? Mixer::soloStatus(name, on) : Mixer::muteStatus(name, on));
}

void ProgramAudioController::clearProgramAudioSolo() {
    auto controls = state().programAudioChannelControls;
    if (!Mixer::clearSolo(controls)) return;
    publisher_.publish([&](HostPublishedState& s) { s.programAudioChannelControls = controls; });
    if (!state().programAudioEnabled) return;
    restartVolumeBroadcast();
    setStatusText(std::string(Mixer::clearedSoloStatus));
}

void ProgramAudioController::resetProgramAudioMixer() {
    const std::vector<DeviceID> outputs = programAudioOutputDeviceIDs();
    const std::set<DeviceID> channels =
        Mixer::channels(outputs, group_.configurationsByReceiver, delegate_.hostID(),
                        group_.macLocalConfiguration.has_value());
    if (channels.empty()) return;
    for (const DeviceID& channel : channels) services_.defaults.remove(Keys::channelGain(channel));
    publisher_.publish([&](HostPublishedState& s) {
        for (const DeviceID& channel : channels) {
            s.programAudioChannelControls[channel] = ProgramAudioChannelControl{1, false, false};
        }
    });
    if (!state().programAudioEnabled) return;
    restartVolumeBroadcast();
    setStatusText(std::string(Mixer::resetStatus));
}

void ProgramAudioController::clearProgramAudioMuteAndSolo() {
    auto controls = state().programAudioChannelControls;
    Mixer::clearMuteAndSolo(controls);
    if (controls == state().programAudioChannelControls) return;
    publisher_.publish([&](HostPublishedState& s) { s.programAudioChannelControls = controls; });
}

// A trim changes the common start time: a playing group stops and is
// started again by the user with the new plan.
void ProgramAudioController::setProgramAudioDelayTrim(double stepMilliseconds,
                                                      const DeviceID& channel) {
    const auto trim = Mixer::steppedDelayTrimMilliseconds(
        programAudioDelayTrimMilliseconds(channel), stepMilliseconds);
    if (!trim) return;
    publisher_.publish(
        [&](HostPublishedState& s) { s.programAudioDelayTrimMilliseconds[channel] = *trim; });
    services_.defaults.set(Keys::delayTrim(channel), *trim);
    if (state().programAudioEnabled) {
        stopProgramAudio(std::string(Mixer::delayTrimSavedReason));
    }
}

void ProgramAudioController::resetProgramAudioDelayTrim(const DeviceID& channel) {
    publisher_.publish(
        [&](HostPublishedState& s) { s.programAudioDelayTrimMilliseconds[channel] = 0; });
    services_.defaults.remove(Keys::delayTrim(channel));
    if (state().programAudioEnabled) {
        stopProgramAudio(std::string(Mixer::delayTrimResetReason));
    }
}

void ProgramAudioController::setProgramAudioDistance(double stepMeters, const DeviceID& channel) {
    const auto distance =
        Mixer::steppedDistanceMeters(programAudioDistanceFromListenerMeters(channel), stepMeters);
    if (!distance) return;
    publisher_.publish([&](HostPublishedState& s) {
        s.programAudioDistanceFromListenerMeters[channel] = *distance;
    });
    services_.defaults.set(Keys::distance(channel), *distance);
    if (state().programAudioEnabled) {
        stopProgramAudio(std::string(Mixer::distanceSavedReason));
    }
}

void ProgramAudioController::clearProgramAudioDistance(const DeviceID& channel) {
    if (state().programAudioDistanceFromListenerMeters.contains(channel)) {
        publisher_.publish([&](HostPublishedState& s) {
            s.programAudioDistanceFromListenerMeters.erase(channel);
        });
    }
    services_.defaults.remove(Keys::distance(channel));
    if (state().programAudioEnabled) {
        stopProgramAudio(std::string(Mixer::distanceClearedReason));
    }
}

// The views word the same line with the presenters' programAudioToggleHelpText
// from the published state; the model cannot reach that layer.
std::string ProgramAudioController::programAudioToggleHelpText() const {
    if (auto reason = programAudioUnavailableReason()) return *reason;
    return state().programAudioEnabled ? "암호화된 별도 통로로 컴퓨터 음악·영상 소리를 전송합니다."
                                       : "사용자가 켰 때만 컴퓨터 시스템 소리를 전송합니다.";
}

}  // namespace quorvel
