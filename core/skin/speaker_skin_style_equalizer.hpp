#pragma once

#include <optional>

#include "core/skin/material_band_curve.hpp"
#include "core/skin/speaker_equalizer_settings.hpp"
#include "core/skin/speaker_skin_style.hpp"

namespace quorvel {

// The five equalizer bands of six material bands: the 80 Hz band takes a
// third of the sub-bass and two thirds of the bass, the others one band
// each; clamped. The style equalizer and the DSP composer project alike.
SpeakerEqualizerSettings fiveBandProjection(const MaterialBandCurve& curve);

// The equalizer a style brings with it: flat for classic, fixed gains for
// the colour styles, and for a material style half of its material's curve
// projected onto the five bands. Always clamped.
SpeakerEqualizerSettings defaultEqualizer(SpeakerSkinStyle style);

// What a speaker applies for a style: the user's own pick clamped, else the
// style's default.
SpeakerEqualizerSettings resolvedEqualizer(
    SpeakerSkinStyle style, const std::optional<SpeakerEqualizerSettings>& selectedSettings);

}  // namespace quorvel
