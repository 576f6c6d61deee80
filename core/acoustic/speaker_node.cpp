/*
 * Checks a speaker's own identifiers, then hands its placement, timing and capabilities to their
 * own checks, and lists its JSON fields. The first throw ends the check.
 */
#include "core/acoustic/speaker_node.hpp"

#include "core/acoustic/adaptive_acoustic_space_limits.hpp"
#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerNode, id, deviceID, kind, deviceModelIdentifier, position, orientation,
                    placementRevision, routeFingerprint, timing, capabilities)

void SpeakerNode::validate() const {
    using Error = AdaptiveAcousticSpaceValidationError;
    using Case = AdaptiveAcousticSpaceValidationErrorCase;
    constexpr std::size_t longest = AdaptiveAcousticSpaceLimits::maximumIdentifierByteCount;
    // Revision 0 is the field's default, so a node whose revision was never set is refused.
    if (id.isZero() || deviceID.isZero() || placementRevision == 0) {
        throw Error(Case::invalidIdentifier);
    }
    // Counted in UTF-8 bytes as stored, untrimmed.
    if (deviceModelIdentifier.empty() || deviceModelIdentifier.size() > longest) {
        throw Error(Case::invalidDeviceModelIdentifier);
    }
    // Only the length is judged: 1 and 128 bytes pass, 0 and 129 do not.
    if (routeFingerprint.empty() || routeFingerprint.size() > longest) {
        throw Error(Case::invalidRouteFingerprint);
    }
    // Each part throws its own error, which reaches the caller unchanged.
    position.validate();
    orientation.validate();
    timing.validate();
    capabilities.validate();
}

}  // namespace quorvel
