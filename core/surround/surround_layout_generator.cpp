/*
 * Builds a speaker group by checking the outputs, looking up the roles for their count, pairing
 * the two by position and checking the result against the same outputs. The generator's own fields
 * are only read, so the identifiers are what differs between two groups made from equal outputs.
 */
#include "core/surround/surround_layout_generator.hpp"

#include <algorithm>

#include "core/surround/surround_layout_recommendations.hpp"
#include "core/surround/surround_layout_validation_error.hpp"
#include "core/surround/surround_layout_validator.hpp"

namespace quorvel {

DefaultSurroundLayoutGenerator::DefaultSurroundLayoutGenerator(std::string groupName,
                                                               SurroundSourceMode sourceMode,
                                                               SurroundUpmixStrategy upmixStrategy,
                                                               SurroundLatencyPreset latencyPreset,
                                                               std::function<Uuid()> makeIdentifier)
    : groupName_(std::move(groupName)),
      sourceMode_(sourceMode),
      upmixStrategy_(upmixStrategy),
      latencyPreset_(latencyPreset),
      makeIdentifier_(std::move(makeIdentifier)) {}

SurroundSpeakerGroup DefaultSurroundLayoutGenerator::makeGroup(
    std::span<const SurroundOutputNode> outputs) const {
    SurroundLayoutValidator::validate(outputs);
    const auto roles =
        SurroundLayoutRecommendations::channelRoles(static_cast<int>(outputs.size()));
    // The role table is empty for a count without a layout, so this stops such a list before
    // outputs and roles are paired.
    if (roles.size() != outputs.size()) {
        throw SurroundLayoutValidationError(SurroundLayoutValidationErrorCase::invalidOutputCount);
    }
    // Built before the group so that assignments draw their identifiers first. Braced initializers
    // run left to right, so making them inside the group's braces would give the group the first
    // identifier.
    auto assignments =
        SurroundSpeakerAssignment::defaultAssignments(outputs, roles, makeIdentifier_);
    const bool includesMac = std::any_of(outputs.begin(), outputs.end(), [](const auto& output) {
        return output.kind == SurroundOutputDeviceKind::macLocal;
    });
    SurroundSpeakerGroup group{makeIdentifier_(),      groupName_,  includesMac,
                               std::move(assignments), sourceMode_, upmixStrategy_,
                               latencyPreset_};
    // The group name is first checked here, so a blank one passes the constructor and throws
    // invalidGroupName on this call.
    SurroundLayoutValidator::validate(group, outputs);
    return group;
}

}  // namespace quorvel
