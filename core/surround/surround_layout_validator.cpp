/*
 * Checks outputs and groups by throwing at the first broken rule, so the order of the tests
 * decides which error a caller sees. The group check runs the output check first and then relies
 * on it: output identifiers are known to be unique when assignments are matched to them. Sets
 * collect what has been seen, and a failed insert marks a duplicate.
 */
#include "core/surround/surround_layout_validator.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/support/unicode_text.hpp"
#include "core/surround/surround_layout_validation_error.hpp"
#include "core/surround/surround_system_limits.hpp"

namespace quorvel {

namespace {

using Case = SurroundLayoutValidationErrorCase;
using Limits = SurroundSystemLimits;

[[noreturn]] void fail(Case c) {
    throw SurroundLayoutValidationError(c);
}

bool countInRange(std::size_t count) {
    return count >= Limits::minimumOutputCount && count <= Limits::maximumOutputCount;
}

// The finite tests are needed because NaN compares false against both bounds and would otherwise
// pass as in range.
void validateAssignmentValues(const SurroundSpeakerAssignment& assignment) {
    // Negative zero passes: it compares equal to the lower bound.
    if (!std::isfinite(assignment.gain) || assignment.gain < Limits::minimumGain ||
        assignment.gain > Limits::maximumGain) {
        fail(Case::invalidGain);
    }
    // The absolute value makes the limit apply equally to negative and positive trims.
    if (!std::isfinite(assignment.delayTrimMilliseconds) ||
        std::fabs(assignment.delayTrimMilliseconds) > Limits::maximumDelayTrimMilliseconds) {
        fail(Case::invalidDelayTrim);
    }
    // An absent distance is valid; only a given one is tested.
    if (const auto& distance = assignment.distanceFromListenerMeters) {
        if (!std::isfinite(*distance) || *distance < 0.0 ||
            *distance > Limits::maximumDistanceFromListenerMeters) {
            fail(Case::invalidDistance);
        }
    }
}

}  // namespace

bool SurroundLayoutValidator::keepsNameRule(std::string_view name) {
    if (containsControlCharacters(name)) return false;
    // The length is measured on the trimmed copy, so surrounding spaces do not use up the byte
    // limit.
    const std::string trimmed = trimmingWhitespacesAndNewlines(name);
    return !trimmed.empty() && trimmed.size() <= Limits::maximumDisplayNameUTF8Bytes;
}

void SurroundLayoutValidator::validate(std::span<const SurroundOutputNode> outputs) {
    if (!countInRange(outputs.size())) fail(Case::invalidOutputCount);
    const auto remoteCount = std::count_if(
        outputs.begin(), outputs.end(), [](const auto& output) { return isRemote(output.kind); });
    if (static_cast<std::size_t>(remoteCount) > Limits::maximumRemoteOutputCount) {
        fail(Case::tooManyRemoteOutputs);
    }
    // Every output that is not remote counts as local to the Mac here. The subtraction cannot
    // wrap, since the remote count is at most the list size.
    if (outputs.size() - static_cast<std::size_t>(remoteCount) > 1) {
        fail(Case::multipleMacLocalOutputs);
    }
    std::set<Uuid> ids;
    std::set<DeviceID> devices;
    // Each output passes all its tests before the next is looked at, so a bad name on the first is
    // reported ahead of a zero identifier on the second.
    for (const auto& output : outputs) {
        if (output.id.isZero()) fail(Case::invalidOutputNodeID);
        if (output.deviceID.isZero()) fail(Case::invalidDeviceID);
        if (!ids.insert(output.id).second) fail(Case::duplicateOutputNode);
        if (!devices.insert(output.deviceID).second) fail(Case::duplicateDevice);
        if (!keepsNameRule(output.displayName)) fail(Case::invalidDisplayName);
        // Throws invalidCapabilities itself, and must come first because the playback test below
        // only means something for valid capabilities.
        output.capabilities.validate();
        if (!output.capabilities.supportsSynchronizedPlayback()) {
            fail(Case::unsupportedOutputCapabilities);
        }
    }
}

void SurroundLayoutValidator::validate(const SurroundSpeakerGroup& group,
                                       std::span<const SurroundOutputNode> outputs) {
    validate(outputs);
    if (group.id.isZero()) fail(Case::invalidGroupID);
    if (!keepsNameRule(group.name)) fail(Case::invalidGroupName);
    // Any difference in count ends here, so a group with too many assignments also reports
    // missingAssignment.
    if (group.assignments.size() != outputs.size()) fail(Case::missingAssignment);

    std::set<Uuid> outputIDs;
    for (const auto& output : outputs) outputIDs.insert(output.id);
    std::set<Uuid> assignmentIDs;
    std::set<Uuid> configured;
    std::set<SurroundChannelRole> roles;
    for (const auto& assignment : group.assignments) {
        if (assignment.id.isZero()) fail(Case::invalidAssignmentID);
        if (!assignmentIDs.insert(assignment.id).second) fail(Case::duplicateAssignment);
        if (!outputIDs.contains(assignment.outputNodeID)) fail(Case::unknownOutputNode);
        // A second assignment for the same output gives the same error as a repeated assignment
        // identifier.
        if (!configured.insert(assignment.outputNodeID).second) fail(Case::duplicateAssignment);
        // A disabled assignment keeps its role: re-enabling it must not clash.
        if (!roles.insert(assignment.channelRole).second) fail(Case::duplicateChannelAssignment);
        validateAssignmentValues(assignment);
    }
    // Equal counts, known outputs and no repeats already make the two sets match; this states the
    // rule on its own should one of those tests change.
    if (configured != outputIDs) fail(Case::missingAssignment);

    // The output count limits are applied again to enabled assignments alone, so a group of valid
    // size can still fail when too many are disabled.
    const auto activeCount =
        std::count_if(group.assignments.begin(), group.assignments.end(),
                      [](const auto& assignment) { return assignment.isEnabled; });
    if (!countInRange(static_cast<std::size_t>(activeCount))) fail(Case::invalidActiveOutputCount);

    // Whether the Mac's assignment is enabled is not asked, so disabling it must leave the group's
    // flag set.
    const bool configuresMac =
        std::any_of(group.assignments.begin(), group.assignments.end(), [&](const auto& a) {
            return std::any_of(outputs.begin(), outputs.end(), [&](const auto& output) {
                return output.id == a.outputNodeID &&
                       output.kind == SurroundOutputDeviceKind::macLocal;
            });
        });
    if (group.includesMacLocalOutput != configuresMac) fail(Case::macInclusionMismatch);
}

}  // namespace quorvel
