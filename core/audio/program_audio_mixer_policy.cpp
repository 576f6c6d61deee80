/*
 * Works out which channels the mixer shows, turns stored settings into usable values and computes
 * the result of gain, mute, solo, delay and distance changes. The caller reads and writes the
 * settings, under keys built here, and holds the control map. Most changes come back as a new
 * value, with nullopt when there is nothing to apply; the two clear functions edit the caller's
 * map in place.
 */
#include "core/audio/program_audio_mixer_policy.hpp"

#include <algorithm>
#include <cmath>

#include "core/support/bounds.hpp"

namespace quorvel {

namespace ProgramAudioChannelSettingsKeys {

namespace {

std::string keyFor(std::string_view prefix, const DeviceID& channel) {
    std::string key(prefix);
    // The lower-case form is part of the stored key; changing it would leave saved settings
    // unfound.
    key.append(channel.rawValue.lowercasedString());
    return key;
}

}  // namespace

std::string channelGain(const DeviceID& channel) {
    return keyFor(gainPrefix, channel);
}

std::string delayTrim(const DeviceID& channel) {
    return keyFor(delayTrimPrefix, channel);
}

std::string distance(const DeviceID& channel) {
    return keyFor(distancePrefix, channel);
}

}  // namespace ProgramAudioChannelSettingsKeys

namespace ProgramAudioMixerPolicy {

std::set<DeviceID> channels(std::span<const DeviceID> outputDeviceIDs,
                            const std::map<DeviceID, ProgramAudioConfiguration>& configurations,
                            const DeviceID& hostID, bool hasMacLocalConfiguration) {
    // The set merges duplicates, so a device that is both an output and a configured receiver
    // appears once.
    std::set<DeviceID> result(outputDeviceIDs.begin(), outputDeviceIDs.end());
    for (const auto& [receiver, configuration] : configurations) result.insert(receiver);
    if (hasMacLocalConfiguration) result.insert(hostID);
    return result;
}

double storedGain(std::optional<double> stored) {
    // Nothing stored means full gain, not silence.
    if (!stored) return 1;
    return finiteUnitClamped(*stored);
}

double storedDelayTrimMilliseconds(std::optional<double> stored) {
    // An unusable stored trim falls back to 0 instead of the nearest limit, unlike a step, which
    // is clamped.
    if (!stored ||
        !finiteWithin(*stored, -maximumDelayTrimMilliseconds, maximumDelayTrimMilliseconds)) {
        return 0;
    }
    return *stored;
}

std::optional<double> storedDistanceMeters(std::optional<double> stored) {
    // An unusable distance reads as not set, which keeps it apart from a measured one.
    if (!stored || !finiteWithin(*stored, 0, maximumDistanceMeters)) return std::nullopt;
    return stored;
}

ProgramAudioChannelControl channelControl(const std::optional<ProgramAudioChannelControl>& entry,
                                          std::optional<double> stored) {
    // A live entry wins over the stored gain. Mute and solo have no stored value here, so a
    // channel without an entry starts with both off.
    if (entry) return *entry;
    return {storedGain(stored), false, false};
}

std::optional<ProgramAudioChannelControl> gainChange(const ProgramAudioChannelControl& current,
                                                     double requestedGain) {
    // Clamped before the comparison, so the change is measured against the gain that would really
    // be applied.
    const double gain = finiteUnitClamped(requestedGain);
    // A stored gain that is not finite differs from every new one.
    if (!(std::fabs(current.gain - gain) <= gainChangeThreshold)) {
        // The test is a negated <= because comparisons with NaN are false; written as > it would
        // miss that case.
        return ProgramAudioChannelControl{gain, current.isGroupMuted, current.isSoloed};
    }
    return std::nullopt;
}

std::optional<ProgramAudioChannelControl> muteChange(const ProgramAudioChannelControl& current,
                                                     bool muted) {
    if (current.isGroupMuted == muted) return std::nullopt;
    return ProgramAudioChannelControl{current.gain, muted, current.isSoloed};
}

std::optional<ProgramAudioChannelControl> soloChange(const ProgramAudioChannelControl& current,
                                                     bool soloed) {
    if (current.isSoloed == soloed) return std::nullopt;
    return ProgramAudioChannelControl{current.gain, current.isGroupMuted, soloed};
}

// The result tells the caller whether at least one solo was lifted, so a call that found none can
// be told apart.
bool clearSolo(std::map<DeviceID, ProgramAudioChannelControl>& controls) {
    bool changed = false;
    for (auto& [channel, control] : controls) {
        if (!control.isSoloed) continue;
        control.isSoloed = false;
        changed = true;
    }
    return changed;
}

// Gains stay as they are, and unlike clearSolo nothing reports whether an entry changed.
void clearMuteAndSolo(std::map<DeviceID, ProgramAudioChannelControl>& controls) {
    for (auto& [channel, control] : controls) {
        control.isGroupMuted = false;
        control.isSoloed = false;
    }
}

std::optional<double> steppedDelayTrimMilliseconds(double current, double step) {
    // Only the step is tested, so `current` must already be finite, as storedDelayTrimMilliseconds
    // returns it.
    if (!std::isfinite(step)) return std::nullopt;
    return std::clamp(current + step, -maximumDelayTrimMilliseconds, maximumDelayTrimMilliseconds);
}

std::optional<double> steppedDistanceMeters(std::optional<double> current, double step) {
    if (!std::isfinite(step)) return std::nullopt;
    // With no distance set, the step counts from the initial one, so a step of 0 yields that
    // distance. A large negative step stops at 0.
    return std::clamp(current.value_or(initialDistanceMeters) + step, 0.0, maximumDistanceMeters);
}

std::string channelName(const DeviceID& channel, const DeviceID& hostID,
                        std::string_view displayName) {
    // The host is recognized by its identifier, and the display name passed for it is ignored.
    return channel == hostID ? std::string("이 컴퓨터") : std::string(displayName);
}

std::string muteStatus(std::string_view channelName, bool muted) {
    std::string status(channelName);
    status.append(muted ? " 채널을 Host 그룹에서 음소거했습니다."
                        : " 채널의 Host 그룹 음소거를 해제했습니다.");
    return status;
}

std::string soloStatus(std::string_view channelName, bool soloed) {
    std::string status(channelName);
    status.append(soloed ? " 채널을 단독 청취합니다." : " 채널의 단독 청취를 해제했습니다.");
    return status;
}

}  // namespace ProgramAudioMixerPolicy

}  // namespace quorvel
