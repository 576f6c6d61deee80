#pragma once

#include <optional>

#include "core/acoustic/speaker_capability_evidence.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// What correction one speaker can take: the range it reproduces reliably and
// how much boost and digital gain it tolerates. Decoding keeps what it reads;
// `validate()` judges it. Plain value; any thread.
struct SpeakerAcousticCapabilities {
    double lowerReliableFrequencyHz = 0;
    double upperReliableFrequencyHz = 0;
    double maximumCorrectionBoostDB = 0;
    double maximumSafeDigitalGainDB = 0;
    std::optional<double> distortionThresholdDBFS;
    bool supportsShortFIR = false;
    SpeakerCapabilityEvidence evidence = SpeakerCapabilityEvidence::conservativeFallback;

    // Throws AdaptiveAcousticSpaceValidationError(invalidCapabilities) unless
    // both frequencies lie within 20...24,000 Hz, both gain limits within
    // 0...3 dB, the lower frequency below the upper and the threshold is
    // absent or within -60...0 dBFS; every bound allowed, nothing non-finite.
    void validate() const;

    bool operator==(const SpeakerAcousticCapabilities&) const = default;
};

QUORVEL_JSON_DECLARE(SpeakerAcousticCapabilities);

}  // namespace quorvel
