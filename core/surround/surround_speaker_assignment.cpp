/*
 * Pairs outputs with channel roles by position to build a group's starting assignments, and
 * defines their JSON fields. Outputs or roles beyond the shorter list are left without an
 * assignment.
 */
#include "core/surround/surround_speaker_assignment.hpp"

#include <algorithm>

#include "core/support/json_fields.hpp"
#include "core/surround/surround_output_node.hpp"

namespace quorvel {

std::vector<SurroundSpeakerAssignment> SurroundSpeakerAssignment::defaultAssignments(
    std::span<const SurroundOutputNode> outputs, std::span<const SurroundChannelRole> channelRoles,
    const std::function<Uuid()>& makeIdentifier) {
    // Three outputs and five roles give three assignments. If either list is empty, the result is
    // too, and makeIdentifier is not called.
    const std::size_t count = std::min(outputs.size(), channelRoles.size());
    std::vector<SurroundSpeakerAssignment> assignments;
    assignments.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        assignments.push_back({makeIdentifier(), outputs[i].id, channelRoles[i], 1.0f, 0.0,
                               std::nullopt, false, true});
    }
    return assignments;
}

QUORVEL_JSON_FIELDS(SurroundSpeakerAssignment, id, outputNodeID, channelRole, gain,
                    delayTrimMilliseconds, distanceFromListenerMeters, isMuted, isEnabled)

}  // namespace quorvel
