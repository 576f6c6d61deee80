/*
 * Places a host presentation time on the receiver's clock through the mapping, then answers with
 * the target instant, the current instant when slightly late, or a drop.
 */
#include "core/clock/distributed_audio_presentation_deadline.hpp"

#include "core/clock/distributed_audio_synchronization_limits.hpp"

namespace quorvel::DistributedAudioPresentationDeadline {

DistributedAudioPresentationDecision decision(std::uint64_t hostPresentationTimeNanoseconds,
                                              std::uint64_t receiverNowNanoseconds,
                                              const DistributedAudioClockMapping& mapping,
                                              double maximumLatenessMilliseconds) {
    using Case = DistributedAudioSynchronizationErrorCase;
    mapping.validate();
    // Written as negated comparisons so that a NaN tolerance is refused too.
    if (!(maximumLatenessMilliseconds >= 0.0) ||
        !(maximumLatenessMilliseconds <=
          DistributedAudioSynchronizationLimits::maximumLatePresentationMilliseconds)) {
        throw DistributedAudioSynchronizationError(Case::invalidPresentationDeadline);
    }
    const auto target = mapping.receiverTime(hostPresentationTimeNanoseconds);
    if (!target) throw DistributedAudioSynchronizationError(Case::invalidPresentationDeadline);
    if (receiverNowNanoseconds <= *target) {
        return DistributedAudioPresentationDecision::schedule(*target);
    }
    // The early return above guarantees that now is past the target, so the unsigned subtraction
    // cannot wrap. At 12 ms late, a 20 ms tolerance schedules for now, while a 10 ms tolerance
    // drops with 12.0.
    const double lateness = static_cast<double>(receiverNowNanoseconds - *target) / 1'000'000.0;
    if (lateness <= maximumLatenessMilliseconds) {
        return DistributedAudioPresentationDecision::schedule(receiverNowNanoseconds);
    }
    return DistributedAudioPresentationDecision::dropLate(lateness);
}

}  // namespace quorvel::DistributedAudioPresentationDeadline
