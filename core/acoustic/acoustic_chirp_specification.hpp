#pragma once

#include <cstdint>
#include <optional>

#include "core/support/json_fwd.hpp"

namespace quorvel {

// One linear frequency sweep as the measuring devices play and listen for it.
// The end may lie below the start (a falling chirp). Plain value; any thread.
struct AcousticChirpSpecification {
    double startFrequencyHz = 0;
    double endFrequencyHz = 0;
    std::uint64_t durationMilliseconds = 0;
    double targetPeakDBFS = 0;

    // Throws AcousticCalibrationError::invalidSignal when the band, length or
    // level is out of range, or, with a sample rate, when the rate is
    // implausible or the sweep reaches half of it.
    void validate(std::optional<double> sampleRate = std::nullopt) const;

    bool operator==(const AcousticChirpSpecification&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticChirpSpecification);

}  // namespace quorvel
