#pragma once

#include <cmath>
#include <cstdint>

namespace quorvel {

// A simulated receiver's own clock: ahead of the host's by an offset and
// faster by a drift counted from an anchor instant, the host's being the
// process's monotonic clock or a test's virtual one. A device has one clock,
// so the device clock and the program audio of one receiver read the same
// one; the host may carry a calibration of the one over to the other. Plain
// value.
struct SimulatedReceiverClock {
    double offsetMilliseconds = 0;
    double driftPartsPerMillion = 0;
    std::uint64_t anchorNanoseconds = 0;

    // The receiver's reading at the host's instant `monotonic`.
    std::uint64_t at(std::uint64_t monotonic) const {
        const double elapsed =
            static_cast<double>(monotonic) - static_cast<double>(anchorNanoseconds);
        const double shifted = static_cast<double>(monotonic) + offsetMilliseconds * 1'000'000.0 +
                               elapsed * driftPartsPerMillion / 1'000'000.0;
        return shifted <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(shifted));
    }
    // The host's instant at which the receiver reads `own`:
    // own = m + offset + (m - anchor) × drift, solved for m.
    double hostInstant(std::uint64_t own) const {
        const double drift = driftPartsPerMillion / 1'000'000.0;
        return (static_cast<double>(own) - offsetMilliseconds * 1'000'000.0 +
                static_cast<double>(anchorNanoseconds) * drift) /
               (1.0 + drift);
    }
};

}  // namespace quorvel
