#include "core/listener/listener_search_region_2d.hpp"

#include <cmath>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

// The narrowest and widest spans of a region in which a listener is
// looked for.
constexpr double kMinimumSearchSpanMeters = 0.25;
constexpr double kMaximumSearchSpanMeters = 20.0;

bool spanHolds(double span) {
    return span >= kMinimumSearchSpanMeters && span <= kMaximumSearchSpanMeters;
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
