#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The first rule a list of outputs, or a group over them, breaks. No case has
// a text of its own: a caller that shows the failure words it itself.
enum class SurroundLayoutValidationErrorCase {
    invalidOutputCount,
    tooManyRemoteOutputs,
    multipleMacLocalOutputs,
    invalidOutputNodeID,
    invalidDeviceID,
    duplicateOutputNode,
    duplicateDevice,
    invalidDisplayName,
    invalidCapabilities,
    unsupportedOutputCapabilities,
    invalidGroupID,
    invalidGroupName,
    invalidAssignmentID,
    duplicateAssignment,
    unknownOutputNode,
    missingAssignment,
    duplicateChannelAssignment,
    invalidActiveOutputCount,
    invalidGain,
    invalidDelayTrim,
    invalidDistance,
    macInclusionMismatch,
};

QUORVEL_ENUM_NAMES(SurroundLayoutValidationErrorCase, "invalidOutputCount", "tooManyRemoteOutputs",
                   "multipleMacLocalOutputs", "invalidOutputNodeID", "invalidDeviceID",
                   "duplicateOutputNode", "duplicateDevice", "invalidDisplayName",
                   "invalidCapabilities", "unsupportedOutputCapabilities", "invalidGroupID",
                   "invalidGroupName", "invalidAssignmentID", "duplicateAssignment",
                   "unknownOutputNode", "missingAssignment", "duplicateChannelAssignment",
                   "invalidActiveOutputCount", "invalidGain", "invalidDelayTrim", "invalidDistance",
                   "macInclusionMismatch");

using SurroundLayoutValidationError = CaseError<SurroundLayoutValidationErrorCase>;

}  // namespace quorvel
