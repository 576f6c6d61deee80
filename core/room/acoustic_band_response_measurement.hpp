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

    bool operator==(const AcousticBandResponseMeasurement&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticBandResponseMeasurement);

}  // namespace quorvel
