#include "core/display/display_calibration_proposal.hpp"

namespace quorvel {

void to_json(Json& j, const DisplayCalibrationPlacement& value) {
    json::put(j, "displayID", value.displayID);
    json::put(j, "anchorID", value.anchorID);
    json::put(j, "edge", value.edge);
    json::put(j, "order", value.order);
    json::put(j, "offset", value.offset);
    json::put(j, "relativeScale", value.relativeScale);
    json::put(j, "rotationDegrees", value.rotationDegrees);
    json::put(j, "confidence", value.confidence);
}

void from_json(const Json& j, DisplayCalibrationPlacement& value) {
    json::get(j, "displayID", value.displayID);
    json::get(j, "anchorID", value.anchorID);
    json::get(j, "edge", value.edge);
    json::get(j, "order", value.order);
    json::get(j, "offset", value.offset);
    json::get(j, "relativeScale", value.relativeScale);
    json::get(j, "rotationDegrees", value.rotationDegrees);
    json::get(j, "confidence", value.confidence);
}

void to_json(Json& j, const DisplayCalibrationProposal& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "referenceDisplayID", value.referenceDisplayID);
    json::put(j, "orderedDisplayIDs", value.orderedDisplayIDs);
    json::put(j, "placements", value.placements);
    json::put(j, "contributingRoundCount", value.contributingRoundCount);
    json::put(j, "confidence", value.confidence);
}

void from_json(const Json& j, DisplayCalibrationProposal& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "referenceDisplayID", value.referenceDisplayID);
    json::get(j, "orderedDisplayIDs", value.orderedDisplayIDs);
    json::get(j, "placements", value.placements);
    json::get(j, "contributingRoundCount", value.contributingRoundCount);
    json::get(j, "confidence", value.confidence);
}

}  // namespace quorvel
