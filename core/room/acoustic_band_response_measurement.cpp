#include "core/room/acoustic_band_response_measurement.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticBandResponseMeasurement, band, measuredDeviationDB, bandwidthOctaves,
                    confidence, earlyReflectionRatio, directPathResolved)

}  // namespace quorvel
