#pragma once

#include <optional>

#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The tints a speaker's visible interior can take; `materialOriginal` keeps
// the material's own colour, `custom` the user's mix.
enum class SpeakerInteriorColorThemePreset {
    materialOriginal,
    warmIvory,
    naturalSand,
    softSage,
    slateBlue,
    mutedBurgundy,
    custom,
};

QUORVEL_ENUM_NAMES(SpeakerInteriorColorThemePreset, "materialOriginal", "warmIvory", "naturalSand",
                   "softSage", "slateBlue", "mutedBurgundy", "custom");

// An RGB colour, each channel 0...1. `make` clamps, a channel that is not
// finite becoming mid grey; decoding keeps what it reads.
struct SpeakerInteriorThemeColor {
    double red = 0.5;
    double green = 0.5;
    double blue = 0.5;

    static SpeakerInteriorThemeColor make(double red, double green, double blue);

    bool operator==(const SpeakerInteriorThemeColor&) const = default;
};

// A receiver's interior tint and how strongly it shows (0.15...0.8). The
// custom colour is kept while another preset is chosen. Plain value; the
// receiver's interface owns it.
struct SpeakerInteriorColorTheme {
    SpeakerInteriorColorThemePreset preset = SpeakerInteriorColorThemePreset::materialOriginal;
    SpeakerInteriorThemeColor customColor{0.55, 0.48, 0.40};
    double intensity = 0.55;

    static constexpr SpeakerInteriorColorTheme standard() { return {}; }
    // The colour through its own clamp, the intensity clamped to 0.15...0.8
    // (0.55 when it is not finite).
    static SpeakerInteriorColorTheme make(SpeakerInteriorColorThemePreset preset,
                                          SpeakerInteriorThemeColor customColor, double intensity);

    // The tint, clamped, or none when the material keeps its own colour. The
    // intensity is the renderer's to apply.
    std::optional<SpeakerInteriorThemeColor> resolvedColor() const;

    bool operator==(const SpeakerInteriorColorTheme&) const = default;
};

QUORVEL_JSON_DECLARE(SpeakerInteriorThemeColor);
QUORVEL_JSON_DECLARE(SpeakerInteriorColorTheme);

}  // namespace quorvel
