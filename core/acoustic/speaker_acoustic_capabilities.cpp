/*
 * Judges a speaker's correction limits as a single yes-or-no condition, so every failure gives the
 * same error, and lists their JSON fields.
 */
#include "core/acoustic/speaker_acoustic_capabilities.hpp"

#include <cmath>

#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerAcousticCapabilities, lowerReliableFrequencyHz, upperReliableFrequencyHz,
                    maximumCorrectionBoostDB, maximumSafeDigitalGainDB, distortionThresholdDBFS,
                    supportsShortFIR, evidence)

void SpeakerAcousticCapabilities::validate() const {
    // The strict < refuses an empty band: 20 and 20 Hz are each in range but fail together. An
    // absent threshold passes, and the || keeps it from being dereferenced. The FIR flag and the
    // evidence are not judged.
    const bool holds = within(lowerReliableFrequencyHz, 20, 24'000) &&
                       within(upperReliableFrequencyHz, 20, 24'000) &&
                       within(maximumCorrectionBoostDB, 0, 3) &&
                       within(maximumSafeDigitalGainDB, 0, 3) &&
                       lowerReliableFrequencyHz < upperReliableFrequencyHz &&
                       (!distortionThresholdDBFS || within(*distortionThresholdDBFS, -60, 0));
    if (!holds) {
        throw AdaptiveAcousticSpaceValidationError(
            AdaptiveAcousticSpaceValidationErrorCase::invalidCapabilities);
    }
}

}  // namespace quorvel
