/*
 * Checks a calibration session before use and lists the devices taking part; both methods only
 * read the session, and validate() reports the first broken rule by throwing.
 */
#include "core/display/display_calibration_session.hpp"

#include <algorithm>
#include <set>

#include "core/display/display_calibration_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {
namespace {

bool hasDuplicates(const std::vector<DeviceID>& ids) {
    return std::set<DeviceID>(ids.begin(), ids.end()).size() < ids.size();
}

}  // namespace

// Checks run in a fixed order, so a session with several faults reports only the first: session
// id, counts, zero identifiers, then duplicates.
void DisplayCalibrationSession::validate() const {
    namespace limits = DisplayCalibrationLimits;
    using Case = DisplayCalibrationErrorCase;
    auto isZero = [](const DeviceID& id) { return id.isZero(); };
    if (id.isZero()) throw DisplayCalibrationError(Case::invalidSessionID);
    auto cameras = static_cast<std::int64_t>(cameraIDs.size());
    if (cameras < 1 || cameras > limits::maximumCameraCount) {
        throw DisplayCalibrationError(Case::invalidCameraCount);
    }
    auto displays = static_cast<std::int64_t>(displayIDs.size());
    if (displays < limits::minimumDisplayCount || displays > limits::maximumDisplayCount) {
        throw DisplayCalibrationError(Case::invalidDisplayCount);
    }
    // A zero identifier is reported under the same case as a wrong count, so the error alone does
    // not tell the two apart.
    if (std::ranges::any_of(cameraIDs, isZero))
        throw DisplayCalibrationError(Case::invalidCameraCount);
    if (std::ranges::any_of(displayIDs, isZero)) {
        throw DisplayCalibrationError(Case::invalidDisplayCount);
    }
    if (hasDuplicates(cameraIDs)) throw DisplayCalibrationError(Case::duplicateCameraID);
    if (hasDuplicates(displayIDs)) throw DisplayCalibrationError(Case::duplicateDisplayID);
}

// Displays [A, B] with cameras [B, C] give [A, B, C]: B keeps its display position and is not
// repeated.
std::vector<DeviceID> DisplayCalibrationSession::participantIDs() const {
    std::vector<DeviceID> ids = displayIDs;
    for (const auto& camera : cameraIDs) {
        if (std::ranges::find(displayIDs, camera) == displayIDs.end()) ids.push_back(camera);
    }
    return ids;
}

QUORVEL_JSON_FIELDS(DisplayCalibrationSession, id, cameraIDs, displayIDs, cameraPolicy)

}  // namespace quorvel
