#pragma once

#include <cstdint>
#include <vector>

#include "core/support/json_fwd.hpp"
#include "core/surround/audio_codec.hpp"

namespace quorvel {

// What one output declares it can do.
struct SurroundOutputCapabilities {
    std::vector<std::uint32_t> supportedSampleRates;  // Hz
    std::vector<AudioCodec> supportedCodecs;
    std::uint8_t maximumOutputChannelCount = 0;
    bool supportsScheduledPlayback = false;
    bool supportsOutputLatencyReporting = false;
    bool supportsBackgroundPlayback = false;

    // Throws SurroundLayoutValidationError(invalidCapabilities).
    void validate() const;

    // Whether the output can play in step with the group: 48 kHz 16-bit PCM
    // started at a given time. Meaningful once validate() passed.
    bool supportsSynchronizedPlayback() const;

    bool operator==(const SurroundOutputCapabilities&) const = default;
};

QUORVEL_JSON_DECLARE(SurroundOutputCapabilities);

}  // namespace quorvel
