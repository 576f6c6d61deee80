/*
 * Turns a localization estimate and the microphones' placements into one delay per device, so that
 * sound sent by all of them at once reaches the listener together. The inputs are matched first:
 * the estimate must be ready with a position, and the placements must name the same devices as its
 * participants. One pass then measures distance, azimuth and travel time from the listener's
 * position. The delays come last, because each is taken against the longest travel time of the
 * whole group.
 */
#include "core/listener/listener_geometry_compensation_builder.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_acoustic_localization_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ListenerGeometryAdjustment, deviceID, distanceToListenerMeters, azimuthDegrees,
                    acousticTravelMilliseconds, additionalDelayMilliseconds)

namespace ListenerGeometryCompensationBuilder {

namespace {

using Case = ListenerAcousticLocalizationErrorCase;

constexpr double kPi = 3.141592653589793;

}  // namespace

std::vector<ListenerGeometryAdjustment> makeAdjustments(
    const ListenerLocalizationEstimate& estimate,
    std::span<const ListenerMicrophonePlacement> placements) {
    if (estimate.disposition != ListenerLocalizationDisposition::readyForGeometryReview ||
        !estimate.position) {
        throw ListenerAcousticLocalizationError(Case::positionUnavailable);
    }
    const AcousticPoint2D listener = *estimate.position;
    // Placements are keyed by device, so a list naming one device twice
    // cannot say which position holds: refused rather than guessed.
    std::map<DeviceID, const ListenerMicrophonePlacement*> byDevice;
    // The map holds pointers into the caller's span, which is enough because it does not outlive
    // this call.
    for (const auto& placement : placements) {
        if (!byDevice.emplace(placement.deviceID, &placement).second) {
            throw ListenerAcousticLocalizationError(Case::duplicateParticipant);
        }
    }
    const std::set<DeviceID> participants(estimate.participantIDs.begin(),
                                          estimate.participantIDs.end());
    // Both containers iterate in key order, so equal sizes and equal keys pair by pair mean the
    // same devices, however the two lists were ordered. The size test comes first because
    // std::equal is given no end for byDevice and would otherwise run past it.
    const bool sameDevices =
        participants.size() == byDevice.size() &&
        std::equal(participants.begin(), participants.end(), byDevice.begin(),
                   [](const DeviceID& id, const auto& entry) { return id == entry.first; });
    if (!sameDevices) throw ListenerAcousticLocalizationError(Case::participantMismatch);

    std::vector<ListenerGeometryAdjustment> adjustments;
    adjustments.reserve(estimate.participantIDs.size());
    for (const auto& id : estimate.participantIDs) {
        const auto found = byDevice.find(id);
        if (found == byDevice.end()) {
            throw ListenerAcousticLocalizationError(Case::participantMismatch);
        }
        const auto& placement = *found->second;
        // Checked before the arithmetic, so that an unusable coordinate throws instead of
        // spreading into the distances.
        placement.validate();
        // The vector runs from the listener to the device: for a listener at (0, 0) and a device
        // at (3, 4) it gives 5 m and about 53.13 degrees.
        const double dx = placement.position.xMeters - listener.xMeters;
        const double dy = placement.position.yMeters - listener.yMeters;
        const double distance = std::hypot(dx, dy);
        // The delay is 0 only until the farthest device is known; the last loop fills it in.
        adjustments.push_back(
            {id, distance, std::atan2(dy, dx) * 180 / kPi,
             distance / ListenerAcousticLocalizationLimits::speedOfSoundMetersPerSecond * 1000, 0});
    }
    // An estimate without participants matches an empty placement list and gets this far; front()
    // on an empty vector would be undefined.
    if (adjustments.empty()) return adjustments;
    double farthest = adjustments.front().acousticTravelMilliseconds;
    for (const auto& adjustment : adjustments) {
        farthest = std::max(farthest, adjustment.acousticTravelMilliseconds);
    }
    // Travel times of 10, 6 and 2 ms give delays of 0, 4 and 8 ms.
    for (auto& adjustment : adjustments) {
        const double delay = farthest - adjustment.acousticTravelMilliseconds;
        adjustment.additionalDelayMilliseconds = delay > 0 ? delay : 0;
    }
    return adjustments;
}

}  // namespace ListenerGeometryCompensationBuilder

}  // namespace quorvel
