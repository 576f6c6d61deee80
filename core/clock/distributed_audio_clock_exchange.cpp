#include "core/clock/distributed_audio_clock_exchange.hpp"

#include "core/clock/distributed_audio_synchronization_error.hpp"
#include "core/clock/distributed_audio_synchronization_limits.hpp"

namespace quorvel {

void DistributedAudioClockExchange::validate() const {
    using Case = DistributedAudioSynchronizationErrorCase;
    if (sequence == 0) throw DistributedAudioSynchronizationError(Case::invalidSequence);
    if (hostReceivedNanoseconds < hostSentNanoseconds ||
        receiverSentNanoseconds < receiverReceivedNanoseconds) {
        throw DistributedAudioSynchronizationError(Case::invalidTimestampOrder);
    }
    if (hostElapsedNanoseconds() < receiverProcessingNanoseconds() ||
        roundTripNanoseconds() >
            DistributedAudioSynchronizationLimits::maximumRoundTripNanoseconds) {
        throw DistributedAudioSynchronizationError(Case::invalidRoundTrip);
    }
}

void to_json(Json& j, const DistributedAudioClockExchange& value) {
    j = Json::object();
    json::put(j, "sequence", value.sequence);
    json::put(j, "hostSentNanoseconds", value.hostSentNanoseconds);
    json::put(j, "receiverReceivedNanoseconds", value.receiverReceivedNanoseconds);
    json::put(j, "receiverSentNanoseconds", value.receiverSentNanoseconds);
    json::put(j, "hostReceivedNanoseconds", value.hostReceivedNanoseconds);
}

void from_json(const Json& j, DistributedAudioClockExchange& value) {
    json::get(j, "sequence", value.sequence);
    json::get(j, "hostSentNanoseconds", value.hostSentNanoseconds);
    json::get(j, "receiverReceivedNanoseconds", value.receiverReceivedNanoseconds);
    json::get(j, "receiverSentNanoseconds", value.receiverSentNanoseconds);
    json::get(j, "hostReceivedNanoseconds", value.hostReceivedNanoseconds);
}

}  // namespace quorvel
