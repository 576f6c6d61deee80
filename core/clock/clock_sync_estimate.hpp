#pragma once

#include <cstdint>

#include "core/support/json_fwd.hpp"

namespace quorvel {

// What one calibration says about a receiver's clock, as the service hands it
// out: the fit's figures plus the host instant it refers to, with the
// confidence decayed by age whenever it leaves the service.
struct ClockSyncEstimate {
    std::int64_t offsetNanoseconds = 0;
    std::uint64_t roundTripNanoseconds = 0;
    double driftPartsPerMillion = 0.0;
    double confidence = 0.0;
    std::uint64_t measuredAtHostTime = 0;
    double uncertaintyMilliseconds = 0.0;
    int acceptedSampleCount = 0;
    int rejectedOutlierCount = 0;

    // Confidence × 2^(−age / halfLife); no window test. Unchanged at age 0 or
    // with a half-life of 0.
    ClockSyncEstimate decayed(std::uint64_t atHostTime,
                              std::uint64_t confidenceHalfLifeNanoseconds) const;
    // Measured no later than `atHostTime` and at most `expiration` before it.
    bool isInsideExpirationWindow(std::uint64_t atHostTime,
                                  std::uint64_t expirationNanoseconds) const {
        return measuredAtHostTime <= atHostTime &&
               atHostTime - measuredAtHostTime <= expirationNanoseconds;
    }

    bool operator==(const ClockSyncEstimate&) const = default;
};

QUORVEL_JSON_DECLARE(ClockSyncEstimate);

}  // namespace quorvel
