#pragma once

#include <cstdint>
#include <optional>

#include "core/clock/distributed_audio_synchronization_error.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// A fitted linear mapping from the host's clock to one receiver's clock:
//     receiver = receiverReference + offsetAtReference + rate × (host − hostReference)
// It is the calibration the host sends, the receiver applies and the host
// inverts. A plain value; every function is pure and safe on any thread.
struct DistributedAudioClockMapping {
    std::uint64_t hostReferenceNanoseconds = 0;
    std::uint64_t receiverReferenceNanoseconds = 0;
    double offsetAtReferenceNanoseconds = 0.0;
    double receiverNanosecondsPerHostNanosecond = 1.0;
    double uncertaintyMilliseconds = 0.0;
    double confidence = 0.0;

    // Throws DistributedAudioSynchronizationError(invalidClockMapping).
    void validate() const;
    bool isValid() const;

    // The mapping itself is not validated here; overflow or a non-finite
    // intermediate gives an absent instant.
    std::optional<std::uint64_t> receiverTime(std::uint64_t hostTime) const;
    // Absent also when the rate is not a finite positive number.
    std::optional<std::uint64_t> hostTime(std::uint64_t receiverTime) const;

    double driftPartsPerMillion() const;
    double absoluteDriftPartsPerMillion() const;

    bool operator==(const DistributedAudioClockMapping&) const = default;
};

QUORVEL_JSON_DECLARE(DistributedAudioClockMapping);

}  // namespace quorvel
