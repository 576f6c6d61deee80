#pragma once

#include <array>

#include "core/skin/material_frequency_band.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// -6...+3 dB, a gain that is not finite becoming 0 (no intent, so no
// extreme): the one clamp of every material band gain.
double clampedMaterialBandGain(double gainDB);

// Six gains in dB, one per material band: what every material value is built
// from. Construction and decoding store the gains as given; the operations
// that make a curve to apply clamp. Plain value; any thread.
struct MaterialBandCurve {
    double subBassDB = 0;
    double bassDB = 0;
    double lowMidDB = 0;
    double midDB = 0;
    double highMidDB = 0;
    double highDB = 0;

    // In band order.
    std::array<double, 6> values() const {
        return {subBassDB, bassDB, lowMidDB, midDB, highMidDB, highDB};
    }
    // The gain of one band, and the curve of six given in band order.
    double gain(MaterialFrequencyBand band) const {
        return values()[static_cast<std::size_t>(band)];
    }
    static MaterialBandCurve ofValues(const std::array<double, 6>& gains) {
        return {gains[0], gains[1], gains[2], gains[3], gains[4], gains[5]};
    }

    MaterialBandCurve clamped() const;
    // Throws MaterialSpeakerSkinError(invalidCurve) unless every gain is
    // finite and within -6...+3 dB, both ends allowed. Never repairs.
    void validate() const;
    // Every gain times the factor, then clamped. A factor above 1 counts as
    // 1, so scaling never amplifies; one that is not above 0, or not finite,
    // flattens the curve.
    MaterialBandCurve scaled(double factor) const;
    // A clamped linear blend from this curve (at 0) to `target` (at 1); both
    // are clamped first, a progress that is not finite gives the target.
    MaterialBandCurve interpolated(const MaterialBandCurve& target, double progress) const;
    // The largest gain, never less than 0.
    double maximumPositiveGainDB() const;
    // The pre-gain that offsets the largest boost; 0 or below.
    double headroomGainDB() const { return -maximumPositiveGainDB(); }
    bool isNeutral() const;

    bool operator==(const MaterialBandCurve&) const = default;
};

QUORVEL_JSON_DECLARE(MaterialBandCurve);

}  // namespace quorvel
