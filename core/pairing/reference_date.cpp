/*
 * Converts between clock time points and fractional seconds from 2001 by shifting the count with
 * kOffsetFrom1970.
 */
#include "core/pairing/reference_date.hpp"

#include <cmath>

#include "core/support/json_coding_error.hpp"

namespace quorvel::reference_date {

double secondsSinceReferenceDate(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    // Integer subtraction comes before the conversion to double: 978,307,201 s after 1970 gives
    // 1.0, and a date before 2001 gives a negative number.
    auto sinceReference = duration_cast<nanoseconds>(date.time_since_epoch()) - kOffsetFrom1970;
    return static_cast<double>(sinceReference.count()) / 1e9;
}

std::chrono::system_clock::time_point fromSecondsSinceReferenceDate(double seconds) {
    using namespace std::chrono;
    // system_clock counts nanoseconds in 64 bits: about ±292 years around 1970.
    constexpr double kLimit = 9.0e9;
    // NaN compares false with the limit, so it needs the separate finiteness test.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLimit) {
        throw JsonCodingError("Date " + std::to_string(seconds) + " is not representable.");
    }
    auto sinceReference = nanoseconds(std::llround(seconds * 1e9));
    return system_clock::time_point(
        duration_cast<system_clock::duration>(sinceReference + kOffsetFrom1970));
}

}  // namespace quorvel::reference_date
