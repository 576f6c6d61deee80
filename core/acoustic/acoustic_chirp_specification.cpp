#include "core/acoustic/acoustic_chirp_specification.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticChirpSpecification, startFrequencyHz, endFrequencyHz,
                    durationMilliseconds, targetPeakDBFS)

}  // namespace quorvel
