/*
 * Holds a recovery phase for each speaker of a group and updates the group phase whenever one of
 * them changes. A speaker goes from active to missing, then to rejoining, then back to active, and
 * a rejoining speaker may also fall back to missing. Each operation finds the speaker and tests
 * its phase before writing anything, which is what leaves the state whole after a throw. Nothing
 * here touches audio: apart from a cancelled rejoin, which returns nothing, each change hands back
 * an action for the caller to carry out.
 */
#include "core/surround/surround_group_recovery_coordinator.hpp"

#include <algorithm>

#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Case = SurroundGroupRecoveryErrorCase;
using SpeakerPhase = SurroundSpeakerRecoveryPhase;
using GroupPhase = SurroundGroupRecoveryPhase;
using Action = SurroundGroupRecoveryAction;

[[noreturn]] void fail(Case c) {
    throw SurroundGroupRecoveryError(c);
}

}  // namespace

SurroundGroupRecoveryCoordinator::SurroundGroupRecoveryCoordinator(
    const Uuid& sessionID, std::span<const SurroundRecoverySpeaker> speakers,
    MissingSurroundChannelPolicy missingChannelPolicy,
    SurroundTopologyChangePolicy topologyChangePolicy)
    : sessionID_(sessionID),
      missingChannelPolicy_(missingChannelPolicy),
      topologyChangePolicy_(topologyChangePolicy) {
    if (sessionID.isZero()) fail(Case::invalidSession);
    if (speakers.empty() || speakers.size() > 5) fail(Case::invalidSpeakerCount);
    for (const auto& speaker : speakers) {
        // The map is keyed by device, so a failed emplace means the device was already listed.
        // This loop covers the whole list before roles are looked at, so a list with both faults
        // reports duplicateSpeaker.
        if (!speakers_.emplace(speaker.deviceID, speaker).second) fail(Case::duplicateSpeaker);
    }
    std::set<SurroundChannelRole> roles;
    for (const auto& speaker : speakers) {
        // Speakers without a role skip this test, so several of them may share a group.
        if (speaker.channelRole && !roles.insert(*speaker.channelRole).second) {
            fail(Case::duplicateChannelRole);
        }
    }
}

std::set<DeviceID> SurroundGroupRecoveryCoordinator::missingSpeakerIDs() const {
    std::set<DeviceID> ids;
    for (const auto& [id, speaker] : speakers_) {
        if (speaker.phase == SpeakerPhase::missing) ids.insert(id);
    }
    return ids;
}

std::set<DeviceID> SurroundGroupRecoveryCoordinator::activeSpeakerIDs() const {
    std::set<DeviceID> ids;
    for (const auto& [id, speaker] : speakers_) {
        if (speaker.phase == SpeakerPhase::active) ids.insert(id);
    }
    return ids;
}

// A rejoining speaker does not count as active, so a group with one speaker rejoining and the
// others missing has none.
bool SurroundGroupRecoveryCoordinator::anySpeakerActive() const {
    return std::any_of(speakers_.begin(), speakers_.end(), [](const auto& entry) {
        return entry.second.phase == SpeakerPhase::active;
    });
}

// Returns a reference into the map, so the caller's writes change the stored speaker. An unknown
// device is reported before a wrong phase.
SurroundRecoverySpeaker& SurroundGroupRecoveryCoordinator::speakerIn(const DeviceID& deviceID,
                                                                     SpeakerPhase required) {
    const auto found = speakers_.find(deviceID);
    if (found == speakers_.end()) fail(Case::unknownSpeaker);
    if (found->second.phase != required) fail(Case::invalidTransition);
    return found->second;
}

SurroundGroupRecoveryAction SurroundGroupRecoveryCoordinator::markSpeakerMissing(
    const DeviceID& deviceID) {
    const auto found = speakers_.find(deviceID);
    if (found == speakers_.end()) fail(Case::unknownSpeaker);
    SurroundRecoverySpeaker& speaker = found->second;
    // Two starting phases are allowed here, active and rejoining, so speakerIn, which takes
    // exactly one, does not fit.
    if (speaker.phase == SpeakerPhase::missing) fail(Case::invalidTransition);
    speaker.phase = SpeakerPhase::missing;
    speaker.rejoinPresentationTimeNanoseconds.reset();
    // Has to follow the phase write above, or the speaker just lost would still count as active.
    // With front left active and center rejoining, losing front left stops the group.
    if (!anySpeakerActive()) {
        phase_ = GroupPhase::stopped;
        return {Action::StopGroup{}};
    }
    if (missingChannelPolicy_ == MissingSurroundChannelPolicy::pauseEntireGroup) {
        phase_ = GroupPhase::paused;
        return {Action::PauseGroup{speaker.channelRole}};
    }
    phase_ = GroupPhase::degraded;
    return {Action::ContinueDegraded{speaker.channelRole}};
}

SurroundGroupRecoveryAction SurroundGroupRecoveryCoordinator::beginSynchronizedRejoin(
    const DeviceID& deviceID) {
    SurroundRecoverySpeaker& speaker = speakerIn(deviceID, SpeakerPhase::missing);
    speaker.phase = SpeakerPhase::rejoining;
    // Set whatever the group phase was and whatever the other speakers are doing.
    phase_ = GroupPhase::reconnecting;
    return {Action::BeginSynchronizedRejoin{speaker.channelRole}};
}

SurroundGroupRecoveryAction SurroundGroupRecoveryCoordinator::completeSynchronizedRejoin(
    const DeviceID& deviceID, std::uint64_t presentationTimeNanoseconds,
    std::uint64_t nowNanoseconds) {
    SurroundRecoverySpeaker& speaker = speakerIn(deviceID, SpeakerPhase::rejoining);
    // A start at or before now would put the speaker out of step at once.
    if (nowNanoseconds >= presentationTimeNanoseconds) fail(Case::unsafeRejoinBoundary);
    speaker.phase = SpeakerPhase::active;
    speaker.rejoinPresentationTimeNanoseconds = presentationTimeNanoseconds;
    // Counts this speaker as active already, because its phase was written above. Of three
    // speakers with two missing, the first to return leaves the group degraded and the second sets
    // it playing.
    const bool allActive = std::all_of(speakers_.begin(), speakers_.end(), [](const auto& entry) {
        return entry.second.phase == SpeakerPhase::active;
    });
    phase_ = allActive ? GroupPhase::playing : GroupPhase::degraded;
    return {Action::Rejoined{speaker.channelRole, presentationTimeNanoseconds}};
}

void SurroundGroupRecoveryCoordinator::cancelRejoin(const DeviceID& deviceID) {
    SurroundRecoverySpeaker& speaker = speakerIn(deviceID, SpeakerPhase::rejoining);
    speaker.phase = SpeakerPhase::missing;
    // Going missing already clears the time, so one is left here only if the constructor was given
    // a speaker that carried it.
    speaker.rejoinPresentationTimeNanoseconds.reset();
    // The group cannot be playing at this point, since this speaker has just become missing again.
    phase_ = anySpeakerActive() ? GroupPhase::degraded : GroupPhase::stopped;
}

QUORVEL_JSON_FIELDS(SurroundRecoverySpeaker, deviceID, channelRole, phase,
                    rejoinPresentationTimeNanoseconds)

}  // namespace quorvel
