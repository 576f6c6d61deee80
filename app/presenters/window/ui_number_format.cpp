#include "app/presenters/window/ui_number_format.hpp"

#include <cmath>

namespace quorvel {

std::int64_t uiPercent(double value) {
    const double scaled = std::round(value * 100);
    // Beyond ±2^62 the conversion would be undefined; no real fraction gets
    // there, so such a value is as wrong as a NaN.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 4.0e18) return 0;
    return static_cast<std::int64_t>(scaled);
}

std::string percentText(double value) {
    return integerText(uiPercent(value)) + "%";
}

std::string spokenPercentText(double value) {
    return integerText(uiPercent(value)) + "퍼센트";
}

std::string signedPercentText(double value) {
    const std::int64_t percent = uiPercent(value);
    return (percent >= 1 ? "+" : "") + integerText(percent) + "%";
}

std::string integerText(std::int64_t value) {
    // std::to_string of an integer never consults the locale.
    return std::to_string(value);
}

std::string sizeText(std::int64_t width, std::int64_t height) {
    return integerText(width) + kTimesSign + integerText(height);
}

}  // namespace quorvel
