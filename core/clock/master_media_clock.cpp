/*
 * Turns a lead in milliseconds into an absolute nanosecond instant on the injected clock, rounding
 * up and refusing a lead or a sum that does not fit.
 */
#include "core/clock/master_media_clock.hpp"

#include <cmath>
#include <limits>

namespace quorvel {

std::uint64_t MasterMediaClock::presentationTime(double leadMilliseconds) const {
    // `>= 0.0` accepts a negative zero and refuses NaN.
    if (!(leadMilliseconds >= 0.0) || !(leadMilliseconds <= 60'000.0)) {
        throw MasterMediaClockError(MasterMediaClockErrorCase::invalidLeadTime);
    }
    const double lead = leadMilliseconds * 1'000'000.0;
    if (!std::isfinite(lead) || lead >= 18446744073709551616.0) {
        throw MasterMediaClockError(MasterMediaClockErrorCase::timeOverflow);
    }
    const auto leadNanoseconds = static_cast<std::uint64_t>(std::ceil(lead));
    const std::uint64_t now = nowProvider();
    // Compares with the room left above now, because the unsigned sum itself would wrap silently
    // to an instant in the past.
    if (leadNanoseconds > std::numeric_limits<std::uint64_t>::max() - now) {
        throw MasterMediaClockError(MasterMediaClockErrorCase::timeOverflow);
    }
    return now + leadNanoseconds;
}

}  // namespace quorvel
