#pragma once

#include <cstdint>

#include "core/support/json_fwd.hpp"

namespace quorvel {

// The window, probe and ageing settings of one clock synchronization service.
struct ClockSynchronizationConfiguration {
    int maximumObservationCount = 64;
    int maximumPendingProbeCount = 16;
    std::uint64_t confidenceHalfLifeNanoseconds = 30'000'000'000;
    std::uint64_t estimateExpirationNanoseconds = 60'000'000'000;
    double minimumUsableConfidence = 0.15;

    // The host's two services: the program-audio clock of the speakers and the
    // device clock of the acoustic flows differ only in their confidence floor.
    static ClockSynchronizationConfiguration programAudioClock() {
        return {64, 16, 30'000'000'000, 60'000'000'000, 0.15};
    }
    static ClockSynchronizationConfiguration deviceClock() {
        return {64, 16, 30'000'000'000, 60'000'000'000, 0.25};
    }

    bool isValid() const;
    // Throws ClockSynchronizationError(invalidConfiguration).
    void validate() const;

    bool operator==(const ClockSynchronizationConfiguration&) const = default;
};

QUORVEL_JSON_DECLARE(ClockSynchronizationConfiguration);

}  // namespace quorvel
