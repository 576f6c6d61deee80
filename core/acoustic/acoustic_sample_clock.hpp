#pragma once

#include <cstdint>

#include "core/support/json_fwd.hpp"

namespace quorvel {

// One device's audio sample clock over the stretch of a measurement: what the
// route claims and what the sample and host clocks actually counted. Plain
// value; any thread.
struct AcousticSampleClock {
    double nominalSampleRateHz = 0;
    std::int64_t startSampleTime = 0;
    std::int64_t endSampleTime = 0;
    std::uint64_t startHostTimeNanoseconds = 0;
    std::uint64_t endHostTimeNanoseconds = 0;

    // Samples counted per second of host time; NaN when either stretch is
    // empty or backwards, or the sample count overflows.
    double measuredSampleRateHz() const;
    // How far the measured rate strays from the nominal one, in ppm; NaN when
    // the measured rate is.
    double sampleRateDeviationPPM() const;

    // Throws SpatialPositioningError: invalidSampleClock for a rate or
    // stretch that cannot be read, excessiveClockDrift beyond 1000 ppm.
    void validate() const;

    bool operator==(const AcousticSampleClock&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticSampleClock);

}  // namespace quorvel
