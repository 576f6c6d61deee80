/*
 * Defines the search region's JSON fields and refuses a region whose bounds are not finite or
 * whose sides are too short or too long.
 */
#include "core/listener/listener_search_region_2d.hpp"

#include <cmath>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_acoustic_localization_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

// Both limits are allowed, and a NaN span fails the comparisons. Bounds of −1 and 1.5 span 2.5 m
// and hold; swapped, they span −2.5 m and do not.
bool spanHolds(double span) {
    return span >= ListenerAcousticLocalizationLimits::minimumSearchSpanMeters &&
           span <= ListenerAcousticLocalizationLimits::maximumSearchSpanMeters;
}

}  // namespace

QUORVEL_JSON_FIELDS(ListenerSearchRegion2D, minimumX, maximumX, minimumY, maximumY)

void ListenerSearchRegion2D::validate() const {
    const bool finite = std::isfinite(minimumX) && std::isfinite(maximumX) &&
                        std::isfinite(minimumY) && std::isfinite(maximumY);
    // A minimum above its maximum gives a negative span, refused here too.
    if (!finite || !spanHolds(width()) || !spanHolds(height())) {
        throw ListenerAcousticLocalizationError(
            ListenerAcousticLocalizationErrorCase::invalidSearchRegion);
    }
}

}  // namespace quorvel
