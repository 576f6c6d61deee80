#pragma once

#include <chrono>

namespace quorvel {

// Stored dates are seconds since 2001-01-01 00:00:00 UTC as a JSON number
// (fractional), the form records written by other builds use.
namespace reference_date {

inline constexpr std::chrono::seconds kOffsetFrom1970{978'307'200};

double secondsSinceReferenceDate(std::chrono::system_clock::time_point date);
// Throws JsonCodingError for a value that is not finite or not representable.
std::chrono::system_clock::time_point fromSecondsSinceReferenceDate(double seconds);

}  // namespace reference_date

}  // namespace quorvel
