#pragma once

#include "core/room/material_frequency_band.hpp"
#include "core/support/json_coding.hpp"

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

inline void to_json(Json& j, const AcousticBandResponseMeasurement& value) {
    json::put(j, "band", value.band);
    json::put(j, "measuredDeviationDB", value.measuredDeviationDB);
    json::put(j, "bandwidthOctaves", value.bandwidthOctaves);
    json::put(j, "confidence", value.confidence);
    json::put(j, "earlyReflectionRatio", value.earlyReflectionRatio);
    json::put(j, "directPathResolved", value.directPathResolved);
}

inline void from_json(const Json& j, AcousticBandResponseMeasurement& value) {
    json::get(j, "band", value.band);
    json::get(j, "measuredDeviationDB", value.measuredDeviationDB);
    json::get(j, "bandwidthOctaves", value.bandwidthOctaves);
    json::get(j, "confidence", value.confidence);
    json::get(j, "earlyReflectionRatio", value.earlyReflectionRatio);
    json::get(j, "directPathResolved", value.directPathResolved);
}

}  // namespace quorvel
