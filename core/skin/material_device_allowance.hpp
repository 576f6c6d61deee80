#pragma once

#include "core/acoustic/speaker_acoustic_capabilities.hpp"
#include "core/skin/material_frequency_band.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// What one speaker lets a material boost: the range it reproduces reliably
// and the most positive and digital gain it takes (dB, 0...3). Decoding
// keeps what it reads. Plain value.
struct MaterialDeviceAllowance {
    double lowerReliableFrequencyHz = 0;
    double upperReliableFrequencyHz = 0;
    double maximumPositiveGainDB = 0;
    double maximumSafeDigitalGainDB = 0;
    // The limits were measured or come from a verified profile.
    bool isVerified = false;

    // For a speaker about which nothing is known: 100...14,000 Hz, 1 dB.
    static constexpr MaterialDeviceAllowance conservative() { return {100, 14'000, 1, 1, false}; }
    // The speaker's own figures, its correction boost as the positive gain;
    // unchecked (the composer validates).
    static MaterialDeviceAllowance make(const SpeakerAcousticCapabilities& capabilities);

    // Throws MaterialSpeakerSkinError(invalidDeviceAllowance) unless both
    // frequencies are finite with 20 <= lower < upper <= 24,000 Hz and both
    // gains finite within 0...3 dB.
    void validate() const;
    // The band's geometric centre lies within the reliable range, ends allowed.
    bool isReliable(MaterialFrequencyBand band) const;

    bool operator==(const MaterialDeviceAllowance&) const = default;
};

QUORVEL_JSON_DECLARE(MaterialDeviceAllowance);

}  // namespace quorvel
