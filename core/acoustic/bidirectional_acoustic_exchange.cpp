/*
 * Judges one two-way exchange as reported and lists the fields that make up its JSON form. The
 * check stops at the first failing rule, going from identities through clocks and latencies to
 * counts and signal quality. Each side's sample count is held against a ceiling derived from that
 * side's own clock, so the clocks are validated before the counts.
 */
#include "core/acoustic/bidirectional_acoustic_exchange.hpp"

#include <cmath>
#include <optional>

#include "core/acoustic/spatial_positioning_error.hpp"
#include "core/acoustic/spatial_positioning_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

// The most samples a side may count: 120 s at its measured rate, truncated;
// nothing when the product does not fit a signed 64-bit count.
std::optional<std::int64_t> longestCount(const AcousticSampleClock& clock) {
    // At a measured 48,000 Hz the ceiling is 48,000 × 120 = 5,760,000 samples.
    const double longest = std::trunc(clock.measuredSampleRateHz() *
                                      SpatialPositioningLimits::maximumExchangeDurationSeconds);
    // Casting a double outside the int64 range is undefined, so this must precede the cast. 2^63
    // itself does not fit, hence >=, while -2^63 does, hence the strict <.
    if (!std::isfinite(longest) || longest >= 9223372036854775808.0 ||
        longest < -9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(longest);
}

}  // namespace

void BidirectionalAcousticExchange::validate() const {
    using Error = SpatialPositioningError;
    using Case = SpatialPositioningErrorCase;
    if (sessionID.isZero()) throw Error(Case::invalidSessionID);
    if (challengeID.isZero()) throw Error(Case::invalidChallengeID);
    if (initiatorID == responderID) throw Error(Case::identicalParticipants);
    initiatorClock.validate();
    responderClock.validate();
    initiatorLatency.validate();
    responderLatency.validate();
    const auto initiatorLongest = longestCount(initiatorClock);
    const auto responderLongest = longestCount(responderClock);
    if (!initiatorLongest || !responderLongest) throw Error(Case::invalidTiming);
    // A round trip needs at least one sample, but a turnaround of 0 passes. The two counts are not
    // compared with each other, as they tick on different clocks.
    if (initiatorRoundTripSamples < 1 || responderTurnaroundSamples < 0 ||
        initiatorRoundTripSamples > *initiatorLongest ||
        responderTurnaroundSamples > *responderLongest) {
        throw Error(Case::invalidTiming);
    }
    // NaN is false in every range comparison here and would slip through without the isfinite
    // tests.
    if (!std::isfinite(signalToNoiseRatioDB) || signalToNoiseRatioDB < -20 ||
        signalToNoiseRatioDB > 120 || !std::isfinite(multipathQuality) || multipathQuality < 0 ||
        multipathQuality > 1) {
        throw Error(Case::invalidSignalQuality);
    }
}

QUORVEL_JSON_FIELDS(BidirectionalAcousticExchange, sessionID, challengeID, initiatorID, responderID,
                    initiatorRoundTripSamples, responderTurnaroundSamples, initiatorClock,
                    responderClock, initiatorLatency, responderLatency, signalToNoiseRatioDB,
                    multipathQuality)

}  // namespace quorvel
