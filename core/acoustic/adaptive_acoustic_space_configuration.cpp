/*
 * Maps a whole speaker and listener layout to JSON and checks it as a unit. Checks run from
 * identifiers to speakers to listeners and stop at the first failure, so a layout with several
 * faults reports only the earliest. Each node checks its own values; the rules that span nodes,
 * such as counts, duplicates and the mix of speaker kinds, are kept here.
 */
#include "core/acoustic/adaptive_acoustic_space_configuration.hpp"

#include <set>
#include <utility>

#include "core/acoustic/adaptive_acoustic_space_limits.hpp"
#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AdaptiveAcousticSpaceConfiguration, configurationID, layoutRevision,
                    speakerNodes, listenerNodes, optimizationMode)

namespace {

// The fewest and most listeners each mode holds.
std::pair<std::size_t, std::size_t> listenerCounts(ListenerOptimizationMode mode) {
    // There is no default, so a compiler can warn when a new mode is not handled. The room mode
    // leaves the switch for the return below.
    switch (mode) {
        case ListenerOptimizationMode::personal:
            return {1, 1};
        case ListenerOptimizationMode::sofa:
            return {2, 5};
        case ListenerOptimizationMode::room:
            break;
    }
    return {3, AdaptiveAcousticSpaceLimits::maximumListenerCount};
}

}  // namespace

void AdaptiveAcousticSpaceConfiguration::validate() const {
    using Error = AdaptiveAcousticSpaceValidationError;
    using Case = AdaptiveAcousticSpaceValidationErrorCase;
    using namespace AdaptiveAcousticSpaceLimits;
    if (configurationID.isZero() || layoutRevision.isZero()) throw Error(Case::invalidIdentifier);
    // Bounds the list before the loop goes through it.
    if (speakerNodes.size() < minimumSpeakerCount || speakerNodes.size() > maximumSpeakerCount) {
        throw Error(Case::invalidSpeakerCount);
    }
    std::set<Uuid> speakerIDs;
    std::set<DeviceID> speakerDevices;
    std::size_t macLocal = 0;
    std::size_t remote = 0;
    for (const auto& speaker : speakerNodes) {
        speaker.validate();
        // insert() reports false when the id is already in the set, which makes the second of two
        // equal nodes the one that fails.
        if (!speakerIDs.insert(speaker.id).second) throw Error(Case::duplicateSpeakerNode);
        // A separate set, because two nodes with different ids could still name the same device.
        if (!speakerDevices.insert(speaker.deviceID).second) {
            throw Error(Case::duplicateSpeakerDevice);
        }
        // The conditional selects which counter to increment; iPad and iPhone speakers share the
        // remote one.
        ++(speaker.kind == AcousticSpeakerDeviceKind::macLocal ? macLocal : remote);
    }
    // Counted only once every speaker passed its own rules, so a malformed
    // speaker is reported before the mix of kinds.
    if (macLocal > 1) throw Error(Case::multipleMacLocalSpeakers);
    if (remote > maximumRemoteSpeakerCount) throw Error(Case::tooManyRemoteSpeakers);
    // Both ends are inclusive: a sofa takes 2 to 5 listeners, so 1 or 6 are refused. The count is
    // settled before any listener's own values are checked.
    const auto [fewest, most] = listenerCounts(optimizationMode);
    if (listenerNodes.size() < fewest || listenerNodes.size() > most) {
        throw Error(Case::invalidListenerCount);
    }
    // Listener identities are their own set: a listener may share a
    // speaker's id.
    std::set<Uuid> listenerIDs;
    for (const auto& listener : listenerNodes) {
        listener.validate();
        if (!listenerIDs.insert(listener.id).second) throw Error(Case::duplicateListenerNode);
    }
}

}  // namespace quorvel
