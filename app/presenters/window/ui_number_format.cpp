#include "app/presenters/window/ui_number_format.hpp"

#include <charconv>
#include <cmath>

namespace quorvel::UINumberFormat {

std::int64_t percentValue(double fraction) {
    const double scaled = fraction * 100.0;
    // Past 2^53 no double is fractional, and far past it a cast is undefined.
    constexpr double kLimit = 9.0e15;
    if (!std::isfinite(scaled) || std::fabs(scaled) > kLimit) return 0;
    return static_cast<std::int64_t>(std::round(scaled));
}

std::string percentText(double fraction) {
    return integerText(percentValue(fraction)) + "%";
}

std::string integerText(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string sizeText(std::int64_t width, std::int64_t height) {
    return integerText(width) + "\u00D7" + integerText(height);
}

}  // namespace quorvel::UINumberFormat
