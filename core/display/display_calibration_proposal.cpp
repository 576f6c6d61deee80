/*
 * Lists the members that make up the JSON form of a calibration proposal and of the placements
 * nested in it.
 */
#include "core/display/display_calibration_proposal.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(DisplayCalibrationPlacement, displayID, anchorID, edge, order, offset,
                    relativeScale, rotationDegrees, confidence)
QUORVEL_JSON_FIELDS(DisplayCalibrationProposal, sessionID, referenceDisplayID, orderedDisplayIDs,
                    placements, contributingRoundCount, confidence)

}  // namespace quorvel
