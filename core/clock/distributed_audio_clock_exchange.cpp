/*
 * Checks that an exchange's four timestamps are consistent and defines its JSON fields.
 */
#include "core/clock/distributed_audio_clock_exchange.hpp"

#include "core/clock/distributed_audio_synchronization_error.hpp"
#include "core/clock/distributed_audio_synchronization_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

void DistributedAudioClockExchange::validate() const {
    using Case = DistributedAudioSynchronizationErrorCase;
    if (sequence == 0) throw DistributedAudioSynchronizationError(Case::invalidSequence);
    if (hostReceivedNanoseconds < hostSentNanoseconds ||
        receiverSentNanoseconds < receiverReceivedNanoseconds) {
        throw DistributedAudioSynchronizationError(Case::invalidTimestampOrder);
    }
    // The elapsed test is needed because roundTripNanoseconds() saturates: 3 ms elapsed with 5 ms
    // of processing would yield 0 and pass the upper limit. Timestamp order is tested earlier
    // since both durations saturate too.
    if (hostElapsedNanoseconds() < receiverProcessingNanoseconds() ||
        roundTripNanoseconds() >
            DistributedAudioSynchronizationLimits::maximumRoundTripNanoseconds) {
        throw DistributedAudioSynchronizationError(Case::invalidRoundTrip);
    }
}

QUORVEL_JSON_FIELDS(DistributedAudioClockExchange, sequence, hostSentNanoseconds,
                    receiverReceivedNanoseconds, receiverSentNanoseconds, hostReceivedNanoseconds)

}  // namespace quorvel
