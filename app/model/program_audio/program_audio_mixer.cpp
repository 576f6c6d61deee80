// The mixer strip (gain, group mute, solo) and the two timing trims of each
// channel, and the group volume sent to every channel. Gains, trims and
// distances are remembered per channel under its lower-case identifier; mute
// and solo last until computer sound stops.

#include "app/model/program_audio/program_audio_mixer.hpp"

#include <algorithm>

#include "app/model/program_audio/program_audio_context.hpp"
#include "app/model/program_audio/program_audio_group_session.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "core/audio/program_audio_mixer_policy.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

namespace Mixer = ProgramAudioMixerPolicy;
namespace Keys = ProgramAudioChannelSettingsKeys;

// The context, road and delegate are held by reference and never copied, so all three must outlive
// the mixer.
ProgramAudioMixer::ProgramAudioMixer(ProgramAudioContext& context, ProgramAudioMediaRoad& road,
                                     Delegate& delegate)
    : context_(context), road_(road), delegate_(delegate) {}

// The waiting broadcast captures a bare this, so its task is cancelled before the mixer goes away.
ProgramAudioMixer::~ProgramAudioMixer() {
    if (volumeBroadcastTask_) volumeBroadcastTask_->cancel();
}

// The set of channels is worked out afresh on each call from the layout's outputs, the group's
// configurations and whether the computer has its own configuration, so the answer can change as
// the group does. The gain, mute and solo setters ignore a device that fails this test; the trim
// and distance setters do not ask.
bool ProgramAudioMixer::isProgramAudioChannel(const DeviceID& device) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const std::vector<DeviceID> outputs = delegate_.programAudioOutputDeviceIDs();
    return Mixer::channels(outputs, context_.group.configurationsByReceiver,
                           context_.delegate.hostID(),
                           context_.group.macLocalConfiguration.has_value())
        .contains(device);
}

// Looks at the outputs the layout lists, playing or not, while effectiveProgramAudioChannelVolume
// counts solos among the channels it is handed. With no outputs the answer is false.
bool ProgramAudioMixer::isAnyProgramAudioChannelSoloed() const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    for (const DeviceID& output : delegate_.programAudioOutputDeviceIDs()) {
        if (programAudioChannelControl(output).isSoloed) return true;
    }
    return false;
}

std::string ProgramAudioMixer::channelName(const DeviceID& channel) const {
    return Mixer::channelName(channel, context_.delegate.hostID(), context_.name(channel));
}

// Touches the published state alone. A gain that must outlast this run is written to the defaults
// by the caller; mute and solo are not written there. Once a channel has an entry here,
// programAudioChannelControl returns it and no longer reads the defaults.
void ProgramAudioMixer::storeChannelControl(const DeviceID& channel,
                                            const ProgramAudioChannelControl& control) {
    context_.publisher.publish(
        [&](HostPublishedState& s) { s.programAudioChannelControls[channel] = control; });
}

void ProgramAudioMixer::setProgramAudioChannelGain(double gain, const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (!isProgramAudioChannel(channel)) return;
    const auto changed = Mixer::gainChange(programAudioChannelControl(channel), gain);
    // An empty result means there is nothing to change, so nothing is published, saved or sent.
    if (!changed) return;
    storeChannelControl(channel, *changed);
    // Saves the gain from the policy's result, not the argument, so the defaults and the published
    // control hold the same value.
    context_.services.defaults.set(Keys::channelGain(channel), changed->gain);
    if (context_.state().programAudioEnabled) restartVolumeBroadcast();
}

void ProgramAudioMixer::setProgramAudioChannelMuted(bool muted, const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The middle argument picks the switch: false changes mute, true changes solo.
    changeMuteOrSolo(channel, false, muted);
}

void ProgramAudioMixer::setProgramAudioChannelSoloed(bool soloed, const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    changeMuteOrSolo(channel, true, soloed);
}

// Stored at once; heard and announced only while computer sound plays.
void ProgramAudioMixer::changeMuteOrSolo(const DeviceID& channel, bool solo, bool on) {
    if (!isProgramAudioChannel(channel)) return;
    const ProgramAudioChannelControl current = programAudioChannelControl(channel);
    const auto changed = solo ? Mixer::soloChange(current, on) : Mixer::muteChange(current, on);
    if (!changed) return;
    storeChannelControl(channel, *changed);
    if (!context_.state().programAudioEnabled) return;
    restartVolumeBroadcast();
    const std::string name = channelName(channel);
    context_.setStatusText(solo ? Mixer::soloStatus(name, on) : Mixer::muteStatus(name, on));
}

void ProgramAudioMixer::clearProgramAudioSolo() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // A copy of the whole map, so the published state stays as it is until publish runs, and
    // entries of channels outside the current group are covered too.
    auto controls = context_.state().programAudioChannelControls;
    if (!Mixer::clearSolo(controls)) return;
    context_.publisher.publish(
        [&](HostPublishedState& s) { s.programAudioChannelControls = controls; });
    if (!context_.state().programAudioEnabled) return;
    restartVolumeBroadcast();
    context_.setStatusText(std::string(Mixer::clearedSoloStatus));
}

// Resets the strip of the current channels only; their delay trims and distances stay as they are.
void ProgramAudioMixer::resetProgramAudioMixer() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const std::vector<DeviceID> outputs = delegate_.programAudioOutputDeviceIDs();
    const std::set<DeviceID> channels = Mixer::channels(
        outputs, context_.group.configurationsByReceiver, context_.delegate.hostID(),
        context_.group.macLocalConfiguration.has_value());
    if (channels.empty()) return;
    for (const DeviceID& channel : channels)
        context_.services.defaults.remove(Keys::channelGain(channel));
    context_.publisher.publish([&](HostPublishedState& s) {
        for (const DeviceID& channel : channels) {
            // A full entry with gain 1 and both switches off is written instead of erasing the old
            // one, so the next lookup finds it at once and has no need of the defaults.
            s.programAudioChannelControls[channel] = ProgramAudioChannelControl{1, false, false};
        }
    });
    if (!context_.state().programAudioEnabled) return;
    restartVolumeBroadcast();
    context_.setStatusText(std::string(Mixer::resetStatus));
}

// Publishes the cleared controls and stops there: unlike clearProgramAudioSolo it starts no volume
// broadcast and sets no status text. The comparison with the current map avoids publishing an
// unchanged one.
void ProgramAudioMixer::clearProgramAudioMuteAndSolo() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    auto controls = context_.state().programAudioChannelControls;
    Mixer::clearMuteAndSolo(controls);
    if (controls == context_.state().programAudioChannelControls) return;
    context_.publisher.publish(
        [&](HostPublishedState& s) { s.programAudioChannelControls = controls; });
}

// A trim changes the common start time: a playing group stops and is
// started again by the user with the new plan.
void ProgramAudioMixer::setProgramAudioDelayTrim(double stepMilliseconds, const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The step is added to the trim in force, which is the published one or, failing that, the
    // saved one. An empty result leaves the trim alone and lets a playing group play on.
    const auto trim = Mixer::steppedDelayTrimMilliseconds(
        programAudioDelayTrimMilliseconds(channel), stepMilliseconds);
    if (!trim) return;
    context_.publisher.publish(
        [&](HostPublishedState& s) { s.programAudioDelayTrimMilliseconds[channel] = *trim; });
    context_.services.defaults.set(Keys::delayTrim(channel), *trim);
    // The trim is published and saved before the stop, so whatever the stop sets off already reads
    // the new value.
    if (context_.state().programAudioEnabled) {
        context_.seam.stopProgramAudio(std::string(Mixer::delayTrimSavedReason));
    }
}

// Publishes 0 and drops the saved trim. The old value is not compared, so a playing group stops
// even when the trim was 0 already.
void ProgramAudioMixer::resetProgramAudioDelayTrim(const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    context_.publisher.publish(
        [&](HostPublishedState& s) { s.programAudioDelayTrimMilliseconds[channel] = 0; });
    context_.services.defaults.remove(Keys::delayTrim(channel));
    if (context_.state().programAudioEnabled) {
        context_.seam.stopProgramAudio(std::string(Mixer::delayTrimResetReason));
    }
}

void ProgramAudioMixer::setProgramAudioDistance(double stepMeters, const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The current distance may be empty, which means none has been set; the policy is given that
    // as it is and decides where the first step leads.
    const auto distance =
        Mixer::steppedDistanceMeters(programAudioDistanceFromListenerMeters(channel), stepMeters);
    if (!distance) return;
    context_.publisher.publish([&](HostPublishedState& s) {
        s.programAudioDistanceFromListenerMeters[channel] = *distance;
    });
    context_.services.defaults.set(Keys::distance(channel), *distance);
    if (context_.state().programAudioEnabled) {
        context_.seam.stopProgramAudio(std::string(Mixer::distanceSavedReason));
    }
}

void ProgramAudioMixer::clearProgramAudioDistance(const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The entry is erased, not set to 0, because no distance and a distance of 0 are different
    // answers. The saved value has to go as well: the lookup falls back to it and would bring the
    // old distance back.
    if (context_.state().programAudioDistanceFromListenerMeters.contains(channel)) {
        context_.publisher.publish([&](HostPublishedState& s) {
            s.programAudioDistanceFromListenerMeters.erase(channel);
        });
    }
    context_.services.defaults.remove(Keys::distance(channel));
    if (context_.state().programAudioEnabled) {
        context_.seam.stopProgramAudio(std::string(Mixer::distanceClearedReason));
    }
}

// --- per-channel settings ------------------------------------------------------------------

ProgramAudioChannelControl ProgramAudioMixer::programAudioChannelControl(
    const DeviceID& channel) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const auto& controls = context_.state().programAudioChannelControls;
    // The published entry wins over the saved gain, since it also carries mute and solo.
    if (auto found = controls.find(channel); found != controls.end()) return found->second;
    // Without an entry the control is built from the saved gain alone. The result is returned but
    // not published, so reading a channel never changes state.
    return ProgramAudioMixerPolicy::channelControl(
        std::nullopt,
        context_.services.defaults.number(ProgramAudioChannelSettingsKeys::channelGain(channel)));
}

double ProgramAudioMixer::programAudioDelayTrimMilliseconds(const DeviceID& channel) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const auto& trims = context_.state().programAudioDelayTrimMilliseconds;
    if (auto found = trims.find(channel); found != trims.end()) return found->second;
    return ProgramAudioMixerPolicy::storedDelayTrimMilliseconds(
        context_.services.defaults.number(ProgramAudioChannelSettingsKeys::delayTrim(channel)));
}

std::optional<double> ProgramAudioMixer::programAudioDistanceFromListenerMeters(
    const DeviceID& channel) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const auto& distances = context_.state().programAudioDistanceFromListenerMeters;
    if (auto found = distances.find(channel); found != distances.end()) return found->second;
    // May be empty, unlike the delay trim, which always yields a number.
    return ProgramAudioMixerPolicy::storedDistanceMeters(
        context_.services.defaults.number(ProgramAudioChannelSettingsKeys::distance(channel)));
}

double ProgramAudioMixer::effectiveProgramAudioChannelVolume(
    const DeviceID& channel, const std::set<DeviceID>& among) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const auto& controls = context_.state().programAudioChannelControls;
    // Only solos within the given set count, so a soloed channel that is not taking part does not
    // affect the others. The published map is enough here, because solo is never saved. If A and B
    // are given and B is soloed, the flag is true for both, and effectiveGain weighs it against
    // each channel's own control.
    const bool anySoloed = std::any_of(among.begin(), among.end(), [&](const DeviceID& device) {
        auto found = controls.find(device);
        return found != controls.end() && found->second.isSoloed;
    });
    return programAudioChannelControl(channel).effectiveGain(context_.state().programAudioVolume,
                                                             anySoloed);
}

// --- volume --------------------------------------------------------------------------------

void ProgramAudioMixer::groupVolumeChanged() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The new volume is not passed on; the broadcast reads it from the state when it runs.
    if (context_.state().programAudioEnabled) restartVolumeBroadcast();
}

// Each call drops the waiting broadcast and begins the full delay again, so a run of quick changes
// ends in one broadcast. With changes at 0 and at half a delay, it goes out at one and a half
// delays, carrying the values of that moment.
void ProgramAudioMixer::restartVolumeBroadcast() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (volumeBroadcastTask_) volumeBroadcastTask_->cancel();
    volumeBroadcastTask_ = StreamTask::make();
    context_.sleep(volumeBroadcastTask_, ProgramAudioController::kVolumeBroadcastDelay, [this] {
        // Computer sound may have stopped during the wait.
        if (!context_.state().programAudioEnabled) return;
        broadcastProgramAudioVolume();
        volumeBroadcastTask_.reset();
    });
}

void ProgramAudioMixer::cancelVolumeBroadcast() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (volumeBroadcastTask_) {
        volumeBroadcastTask_->cancel();
        volumeBroadcastTask_.reset();
    }
}

void ProgramAudioMixer::broadcastProgramAudioVolume() {
    if (!context_.state().programAudioEnabled || !context_.group.sessionID ||
        context_.group.configurationsByReceiver.empty())
        return;
    // A copy, to which the computer is added when it has its own configuration. The same set
    // decides whose solo counts, so a solo on the computer bears on the speakers and the other way
    // round.
    std::set<DeviceID> channels = context_.group.activeReceiverIDs;
    const DeviceID host = context_.delegate.hostID();
    if (context_.group.macLocalConfiguration) channels.insert(host);
    for (const DeviceID& channel : channels) {
        auto found = context_.group.configurationsByReceiver.find(channel);
        if (found == context_.group.configurationsByReceiver.end()) continue;
        // The volume is kept in the group's configuration even when nothing can be sent below, so
        // later uses of that configuration carry it.
        found->second.volume = effectiveProgramAudioChannelVolume(channel, channels);
        // An update goes out only to an active receiver whose record holds the same session token
        // as its configuration. Without a record, without a token or with a different one, nothing
        // is sent.
        const PendingReceiver* pending = context_.record(channel);
        if (context_.group.activeReceiverIDs.contains(channel) && pending &&
            pending->audioSessionToken &&
            *pending->audioSessionToken == found->second.audioSessionToken) {
            // The update carries the whole configuration, not just the volume.
            context_.send(channel, ProgramAudioControl{ProgramAudioControl::Update{found->second}});
        }
    }
    // The computer's own channel gets its volume through the road instead of a control message,
    // together with the session it belongs to.
    if (context_.group.macLocalConfiguration) {
        const double volume = effectiveProgramAudioChannelVolume(host, channels);
        context_.group.macLocalConfiguration->volume = volume;
        road_.setLocalChannelVolume(volume, context_.group.macLocalConfiguration->sessionID);
    }
}

}  // namespace quorvel
