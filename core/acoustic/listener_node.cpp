/*
 * Checks a listener's own values first and its placement last, and lists its JSON fields.
 */
#include "core/acoustic/listener_node.hpp"

#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ListenerNode, id, position, orientation, referenceDeviceID, positionConfidence,
                    optimizationWeight, placementRevision)

void ListenerNode::validate() const {
    const auto refuse = [] {
        throw AdaptiveAcousticSpaceValidationError(
            AdaptiveAcousticSpaceValidationErrorCase::invalidListener);
    };
    if (id.isZero() || placementRevision == 0) refuse();
    // A NaN fails every comparison below.
    if (!(positionConfidence >= 0 && positionConfidence <= 1)) refuse();
    // Zero is refused here, unlike for the confidence above, so an accepted listener always
    // carries some weight.
    if (!(optimizationWeight > 0 && optimizationWeight <= 1)) refuse();
    // An absent reference device passes; one that is present must not be zero.
    if (referenceDeviceID && referenceDeviceID->isZero()) refuse();
    // Errors from these two pass through unchanged, not turned into invalidListener.
    position.validate();
    if (orientation) orientation->validate();
}

}  // namespace quorvel
