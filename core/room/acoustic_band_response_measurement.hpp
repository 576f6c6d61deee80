#pragma once

#include "core/skin/material_frequency_band.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// How the room bends one speaker's response in one band, as the measuring
// device analysed it. Plain value; any thread.
struct AcousticBandResponseMeasurement {
    MaterialFrequencyBand band = MaterialFrequencyBand::subBass;
    double measuredDeviationDB = 0;
    double bandwidthOctaves = 0;
    double confidence = 0;
    double earlyReflectionRatio = 0;
    bool directPathResolved = false;

    // Deviation within ±40 dB, bandwidth 0.05...8 octaves, confidence and
    // early-reflection ratio within 0...1, all finite; the band and the
    // direct-path flag are not judged.
    bool valuesAreWithinBounds() const;
    // Throws AdaptiveAcousticCorrectionError(invalidMeasurement) unless the
    // values are within those bounds.
    void validate() const;

    bool operator==(const AcousticBandResponseMeasurement&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticBandResponseMeasurement);

}  // namespace quorvel
