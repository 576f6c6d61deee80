/*
 * Builds tints with their numbers in range and turns a chosen preset into the colour to show. Both
 * make functions swap non-finite input for a default and clamp the rest. resolvedColor sends the
 * custom colour through that rule again, because a theme that was decoded or filled in directly
 * has not passed through make.
 */
#include "core/skin/speaker_interior_color_theme.hpp"

#include <algorithm>
#include <cmath>

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerInteriorThemeColor, red, green, blue)
QUORVEL_JSON_FIELDS(SpeakerInteriorColorTheme, preset, customColor, intensity)

namespace {

// Infinity also becomes 0.5 rather than the nearer end, because finiteness is tested before the
// clamp.
double channel(double value) {
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.5;
}

}  // namespace

SpeakerInteriorThemeColor SpeakerInteriorThemeColor::make(double red, double green, double blue) {
    return {channel(red), channel(green), channel(blue)};
}

SpeakerInteriorColorTheme SpeakerInteriorColorTheme::make(SpeakerInteriorColorThemePreset preset,
                                                          SpeakerInteriorThemeColor customColor,
                                                          double intensity) {
    // An intensity of 0 is raised to 0.15 and 1 is lowered to 0.8.
    const double shown = std::isfinite(intensity) ? std::clamp(intensity, 0.15, 0.8) : 0.55;
    return {preset,
            SpeakerInteriorThemeColor::make(customColor.red, customColor.green, customColor.blue),
            shown};
}

std::optional<SpeakerInteriorThemeColor> SpeakerInteriorColorTheme::resolvedColor() const {
    using enum SpeakerInteriorColorThemePreset;
    switch (preset) {
        case materialOriginal:
            return std::nullopt;
        case warmIvory:
            return SpeakerInteriorThemeColor{0.91, 0.85, 0.73};
        case naturalSand:
            return SpeakerInteriorThemeColor{0.76, 0.59, 0.40};
        case softSage:
            return SpeakerInteriorThemeColor{0.48, 0.58, 0.45};
        case slateBlue:
            return SpeakerInteriorThemeColor{0.40, 0.50, 0.64};
        case mutedBurgundy:
            return SpeakerInteriorThemeColor{0.56, 0.29, 0.34};
        case custom:
            return SpeakerInteriorThemeColor::make(customColor.red, customColor.green,
                                                   customColor.blue);
    }
    // Reached only when preset holds a value outside the enumerators, which then counts as no
    // tint.
    return std::nullopt;
}

}  // namespace quorvel
