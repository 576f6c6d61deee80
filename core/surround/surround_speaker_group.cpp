/*
 * Derives the active assignments and the layout of a group from its enabled entries, and hands
 * validation to the layout validator. Both results are computed afresh on each call, so they
 * follow any edit of the assignments.
 */
#include "core/surround/surround_speaker_group.hpp"

#include "core/support/json_fields.hpp"
#include "core/surround/surround_layout_validator.hpp"

namespace quorvel {

std::vector<SurroundSpeakerAssignment> SurroundSpeakerGroup::activeAssignments() const {
    std::vector<SurroundSpeakerAssignment> active;
    for (const auto& assignment : assignments) {
        if (assignment.isEnabled) active.push_back(assignment);
    }
    return active;
}

SurroundLayoutKind SurroundSpeakerGroup::layoutKind() const {
    // A role used twice is passed on twice, in group order, so surroundLayoutKind sees duplicates
    // as they stand.
    std::vector<SurroundChannelRole> roles;
    for (const auto& assignment : assignments) {
        if (assignment.isEnabled) roles.push_back(assignment.channelRole);
    }
    return surroundLayoutKind(roles);
}

void SurroundSpeakerGroup::validate(std::span<const SurroundOutputNode> outputs) const {
    SurroundLayoutValidator::validate(*this, outputs);
}

QUORVEL_JSON_FIELDS(SurroundSpeakerGroup, id, name, includesMacLocalOutput, assignments, sourceMode,
                    upmixStrategy, latencyPreset)

}  // namespace quorvel
