/*
 * Takes a speaker's boost limits from its acoustic capabilities, checks them and tells which bands
 * a boost may reach. make() copies without judging, so validate() has to run before the limits are
 * relied on.
 */
#include "core/skin/material_device_allowance.hpp"

#include "core/skin/material_speaker_skin_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(MaterialDeviceAllowance, lowerReliableFrequencyHz, upperReliableFrequencyHz,
                    maximumPositiveGainDB, maximumSafeDigitalGainDB, isVerified)

MaterialDeviceAllowance MaterialDeviceAllowance::make(
    const SpeakerAcousticCapabilities& capabilities) {
    // Filled by position, so the order must match the struct's fields; two swapped doubles would
    // still compile.
    return {capabilities.lowerReliableFrequencyHz, capabilities.upperReliableFrequencyHz,
            capabilities.maximumCorrectionBoostDB, capabilities.maximumSafeDigitalGainDB,
            capabilities.evidence != SpeakerCapabilityEvidence::conservativeFallback};
}

void MaterialDeviceAllowance::validate() const {
    // Written so that a NaN fails each comparison it meets.
    const bool holds = lowerReliableFrequencyHz >= 20 &&
                       lowerReliableFrequencyHz < upperReliableFrequencyHz &&
                       upperReliableFrequencyHz <= 24'000 && maximumPositiveGainDB >= 0 &&
                       maximumPositiveGainDB <= 3 && maximumSafeDigitalGainDB >= 0 &&
                       maximumSafeDigitalGainDB <= 3;
    if (!holds) {
        throw MaterialSpeakerSkinError(MaterialSpeakerSkinErrorCase::invalidDeviceAllowance);
    }
}

bool MaterialDeviceAllowance::isReliable(MaterialFrequencyBand band) const {
    // With the conservative 100...14,000 Hz, sub-bass (centre about 53 Hz) fails, while bass
    // (about 106 Hz) passes although it starts at 70 Hz.
    const double centre = centerFrequencyHz(band);
    return centre >= lowerReliableFrequencyHz && centre <= upperReliableFrequencyHz;
}

}  // namespace quorvel
