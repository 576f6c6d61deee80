/*
 * Swaps channel roles between outputs and carries a change into a running group. A swap works on a
 * copy of the assignment and is returned only if matchesOutputs accepts the whole result. Patching
 * likewise builds a new configuration table and gives it up at the first receiver that cannot be
 * patched. The functions keep no state, so the caller's tables stay as they were when a change is
 * refused.
 */
#include "core/audio/program_audio_role_override_policy.hpp"

#include <algorithm>
#include <cmath>

#include "core/audio/program_audio_channel_rejoin_policy.hpp"
#include "core/surround/surround_layout_recommendations.hpp"

namespace quorvel {

namespace ProgramAudioRoleOverridePolicy {

namespace {

// Collected into a set so that roles compare without regard to the order of the recommendation.
std::set<SurroundChannelRole> layoutRoles(std::size_t outputCount) {
    auto roles = SurroundLayoutRecommendations::channelRoles(static_cast<int>(outputCount));
    return {roles.begin(), roles.end()};
}

}  // namespace

// Two devices sharing a role shrink the role set below the output count, so a pair that are both
// left is refused, as is an output without an override.
bool matchesOutputs(const ProgramAudioRoleAssignment& overrides,
                    std::span<const DeviceID> outputs) {
    if (overrides.size() != outputs.size()) return false;
    std::set<SurroundChannelRole> roles;
    for (const DeviceID& output : outputs) {
        auto found = overrides.find(output);
        if (found == overrides.end()) return false;
        roles.insert(found->second);
    }
    // Equal sizes and unique outputs: the roles cover the layout once each.
    return roles == layoutRoles(outputs.size()) && roles.size() == outputs.size();
}

// With A on left and B on right, giving A the right role finds B as holder, gives B left and then
// A right.
std::optional<ProgramAudioRoleAssignment> swapped(
    std::span<const DeviceID> outputs, const std::optional<ProgramAudioRoleAssignment>& assignment,
    const DeviceID& device, SurroundChannelRole role) {
    const auto allowed = layoutRoles(outputs.size());
    if (std::find(outputs.begin(), outputs.end(), device) == outputs.end()) return std::nullopt;
    if (!allowed.contains(role) || !assignment) return std::nullopt;
    auto own = assignment->find(device);
    if (own == assignment->end() || own->second == role) return std::nullopt;
    auto holder = std::find_if(assignment->begin(), assignment->end(),
                               [role](const auto& entry) { return entry.second == role; });
    if (holder == assignment->end()) return std::nullopt;

    ProgramAudioRoleAssignment result = *assignment;
    // own and holder point into the original assignment, not the copy, so the device's old role is
    // still readable while the copy changes.
    result[holder->first] = own->second;
    result[device] = role;
    // Catches an assignment that was already out of step with the outputs, such as one with an
    // entry for a device that has left.
    if (!matchesOutputs(result, outputs)) return std::nullopt;
    return result;
}

// One speaker in a phase other than active is enough; no coordinator, or one without speakers,
// means no recovery.
bool isRecovering(const std::optional<SurroundGroupRecoveryCoordinator>& coordinator) {
    if (!coordinator) return false;
    return std::any_of(coordinator->speakers().begin(), coordinator->speakers().end(),
                       [](const auto& entry) {
                           return entry.second.phase != SurroundSpeakerRecoveryPhase::active;
                       });
}

// Walks the active set, so configurations of other receivers are left out of the result. The
// caller gets an entry for each active receiver or nothing, never a partly patched group.
std::optional<std::map<DeviceID, ProgramAudioConfiguration>> patchedConfigurations(
    const Uuid& sessionID, const std::set<DeviceID>& activeReceiverIDs,
    const std::map<DeviceID, ProgramAudioConfiguration>& configurations,
    const SurroundPlaybackTimingPlan& plan,
    const std::map<DeviceID, ProgramAudioTimingChangeReceiver>& receivers) {
    if (activeReceiverIDs.empty() || configurations.empty()) return std::nullopt;
    std::map<DeviceID, ProgramAudioConfiguration> patched;
    for (const DeviceID& receiver : activeReceiverIDs) {
        auto current = configurations.find(receiver);
        auto record = receivers.find(receiver);
        if (current == configurations.end() || record == receivers.end()) return std::nullopt;
        const ProgramAudioTimingChangeReceiver& facts = record->second;
        if (!facts.audioTransportReady || !facts.audioSessionToken) return std::nullopt;
        auto stream = ProgramAudioChannelRejoinPolicy::streamID(*facts.audioSessionToken);
        if (!stream) return std::nullopt;

        ProgramAudioConfiguration configuration =
            ProgramAudioChannelRejoinPolicy::reboundConfiguration(current->second, sessionID,
                                                                  *facts.audioSessionToken, *stream,
                                                                  facts.effectiveVolume);
        // Set apart from the rebinding, which is not given the plan or the display flag, and
        // before validate so that the check covers the final delay.
        configuration.videoPresentationDelayMilliseconds =
            ProgramAudioChannelRejoinPolicy::videoPresentationDelayMilliseconds(plan, receiver,
                                                                                facts.showsDisplay);
        try {
            configuration.validate();
        } catch (const ProgramAudioError&) {
            return std::nullopt;
        }
        patched.emplace(receiver, std::move(configuration));
    }
    return patched;
}

std::string appliedStatus(double groupVolume, bool paused) {
    std::string status =
        paused ? "서라운드 그룹 일시 정지 · 앱 음량 " : "컴퓨터 소리 전송 중 · 앱 음량 ";
    // NaN, infinity and huge values fail the comparison and show as 0, because converting a double
    // that does not fit long long is undefined. A volume of 0.256 shows as 26%.
    const double percent = std::fabs(groupVolume) <= 1e9 ? std::round(groupVolume * 100) : 0;
    status.append(std::to_string(static_cast<long long>(percent)));
    status.append("%");
    return status;
}

// A different mix is enough even when the role stays the same.
bool changesLocalChannel(std::optional<SurroundChannelRole> previousRole,
                         const DistributedSpeakerChannelMix& previousMix,
                         std::optional<SurroundChannelRole> role,
                         const DistributedSpeakerChannelMix& mix) {
    return previousRole != role || !(previousMix == mix);
}

}  // namespace ProgramAudioRoleOverridePolicy

}  // namespace quorvel
