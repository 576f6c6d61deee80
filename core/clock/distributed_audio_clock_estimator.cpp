/*
 * Turns a window of probe exchanges into a clock mapping. estimate() checks the exchanges, drops
 * slow round trips, sorts the rest by host midpoint and expresses them relative to the earliest
 * one before fitting, so each stage relies on the one before. The fit's residuals then give the
 * uncertainty, which together with drift and the number of kept exchanges gives the confidence.
 * Working buffers are fixed arrays, so the count has to be checked before they are filled.
 */
#include "core/clock/distributed_audio_clock_estimator.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/clock/clock_arithmetic.hpp"
#include "core/clock/distributed_audio_synchronization_error.hpp"
#include "core/clock/distributed_audio_synchronization_limits.hpp"

namespace quorvel {

namespace {

namespace limits = DistributedAudioSynchronizationLimits;
using Case = DistributedAudioSynchronizationErrorCase;
// Sizes every stack buffer here and is also the point above which rejectingOutliers() switches to
// vectors.
constexpr std::size_t kCapacity = limits::maximumObservationCount;

[[noreturn]] void fail(Case c) {
    throw DistributedAudioSynchronizationError(c);
}

// One weighted point of the fit, relative to the reference exchange.
struct ClockRegressionObservation {
    // Host midpoint minus the reference's, in nanoseconds; y is the same for the receiver's clock.
    double x;
    double y;
    double weight;
    // Half the round trip is the most an unequal split between the two directions can shift the
    // midpoint comparison.
    double halfRoundTripNanoseconds;
};

// Indices of the kept exchanges; at most 64, so everything lives on the stack.
struct KeptIndices {
    std::array<std::size_t, kCapacity> index;
    std::size_t count = 0;
};

// Needs 1 to kCapacity exchanges. For round trips of 2.0, 2.1, 2.2, 2.4 and 9.0 ms the median is
// 2.2 and the median deviation 0.2, so the threshold is 2.2 + 0.6 = 2.8 ms and only the last is
// dropped.
KeptIndices keptByRoundTrip(std::span<const DistributedAudioClockExchange> exchanges) {
    const std::size_t n = exchanges.size();
    std::array<double, kCapacity> roundTrips;
    std::array<double, kCapacity> scratch;
    for (std::size_t i = 0; i < n; ++i) {
        roundTrips[i] = static_cast<double>(exchanges[i].roundTripNanoseconds());
    }
    // The median works on a copy because roundTrips[i] must keep matching exchanges[i] for the
    // loops below.
    std::copy_n(roundTrips.begin(), n, scratch.begin());
    const double m = medianInPlace(std::span(scratch.data(), n));
    for (std::size_t i = 0; i < n; ++i) scratch[i] = std::fabs(roundTrips[i] - m);
    const double mad = medianInPlace(std::span(scratch.data(), n));
    // The 0.5 ms floor matters when round trips are nearly identical: with a deviation of 0,
    // anything even slightly above the median would otherwise be dropped. Only the slow side is
    // cut.
    const double threshold = m + std::max(3.0 * mad, 500'000.0);
    KeptIndices kept;
    for (std::size_t i = 0; i < n; ++i) {
        if (roundTrips[i] <= threshold) kept.index[kept.count++] = i;
    }
    return kept;
}

// Compares each sequence with all earlier ones, which needs no allocation and stays cheap at 64
// exchanges or fewer.
void validateEach(std::span<const DistributedAudioClockExchange> exchanges) {
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const auto& exchange = exchanges[i];
        exchange.validate();
        for (std::size_t earlier = 0; earlier < i; ++earlier) {
            if (exchanges[earlier].sequence == exchange.sequence) fail(Case::duplicateSequence);
        }
    }
}

}  // namespace

namespace DistributedAudioClockEstimator {

// inputCount must be positive. Keeping 6 of 8 at 200 ppm and 2 ms gives 0.75 × (1 × √(0.8 ×
// 0.75)), about 0.58. The result reaches 0 at 1000 ppm or at 8 ms.
double confidence(int keptCount, int inputCount, double absoluteDriftPartsPerMillion,
                  double uncertaintyMilliseconds) {
    const double kept = static_cast<double>(keptCount);
    const double retention = std::max(kept / static_cast<double>(inputCount), 0.5);
    const double sampleFactor = std::clamp(kept / 6.0, 0.0, 1.0);
    const double driftFactor = std::clamp(absoluteDriftPartsPerMillion / -1000.0 + 1.0, 0.0, 1.0);
    const double uncertaintyFactor = std::clamp(uncertaintyMilliseconds * -0.125 + 1.0, 0.0, 1.0);
    return retention * (sampleFactor * std::sqrt(driftFactor * uncertaintyFactor));
}

std::vector<DistributedAudioClockExchange> rejectingOutliers(
    std::span<const DistributedAudioClockExchange> exchanges) {
    std::vector<DistributedAudioClockExchange> result;
    if (exchanges.empty()) return result;
    if (exchanges.size() > kCapacity) {
        // Beyond the estimator's window: same rule, without the stack buffers.
        std::vector<double> roundTrips;
        for (const auto& e : exchanges) {
            roundTrips.push_back(static_cast<double>(e.roundTripNanoseconds()));
        }
        const double m = median(roundTrips);
        std::vector<double> deviations;
        for (double r : roundTrips) deviations.push_back(std::fabs(r - m));
        const double threshold = m + std::max(3.0 * medianInPlace(deviations), 500'000.0);
        for (std::size_t i = 0; i < exchanges.size(); ++i) {
            if (roundTrips[i] <= threshold) result.push_back(exchanges[i]);
        }
        return result;
    }
    const KeptIndices kept = keptByRoundTrip(exchanges);
    for (std::size_t i = 0; i < kept.count; ++i) result.push_back(exchanges[kept.index[i]]);
    return result;
}

DistributedAudioClockEstimation estimate(std::span<const DistributedAudioClockExchange> exchanges) {
    const std::size_t n = exchanges.size();
    // Too many exchanges get the same error as too few.
    if (n < static_cast<std::size_t>(limits::minimumObservationCount) || n > kCapacity) {
        fail(Case::insufficientObservations);
    }
    validateEach(exchanges);

    KeptIndices kept = keptByRoundTrip(exchanges);
    const std::size_t k = kept.count;
    // Counted again after filtering: four exchanges with one outlier leave three, which is not
    // enough.
    if (k < static_cast<std::size_t>(limits::minimumObservationCount)) {
        fail(Case::insufficientObservations);
    }

    // Stable insertion sort by host midpoint: equal midpoints keep input order.
    auto midpoint = [&](std::size_t i) { return exchanges[i].hostMidpointNanoseconds(); };
    for (std::size_t i = 1; i < k; ++i) {
        const std::size_t moving = kept.index[i];
        std::size_t j = i;
        while (j > 0 && midpoint(kept.index[j - 1]) > midpoint(moving)) {
            kept.index[j] = kept.index[j - 1];
            --j;
        }
        kept.index[j] = moving;
    }

    // Subtracting the earliest midpoints as integers keeps the fitted numbers small; a double
    // cannot hold every nanosecond count beyond 2^53, about 104 days. Sorting also ensures that
    // span cannot wrap.
    const auto& reference = exchanges[kept.index[0]];
    const std::uint64_t hostReference = reference.hostMidpointNanoseconds();
    const std::uint64_t receiverReference = reference.receiverMidpointNanoseconds();
    const std::uint64_t span = midpoint(kept.index[k - 1]) - hostReference;
    if (span < limits::minimumObservationSpanNanoseconds) fail(Case::observationSpanTooShort);

    std::array<ClockRegressionObservation, kCapacity> points;
    std::array<double, kCapacity> roundTrips;
    for (std::size_t i = 0; i < k; ++i) {
        const auto& exchange = exchanges[kept.index[i]];
        const std::uint64_t r = exchange.roundTripNanoseconds();
        // The 1000 ns floor avoids dividing by zero and stops a tiny round trip from dominating.
        // Above it, a 2 ms exchange weighs four times as much as a 4 ms one.
        const double weighting = r <= 1000 ? 1000.0 : static_cast<double>(r);
        const double squared = weighting * weighting;
        points[i] = {signedDifference(exchange.hostMidpointNanoseconds(), hostReference),
                     signedDifference(exchange.receiverMidpointNanoseconds(), receiverReference),
                     1.0 / squared, static_cast<double>(r) * 0.5};
        roundTrips[i] = static_cast<double>(r);
    }

    double totalWeight = 0.0;
    for (std::size_t i = 0; i < k; ++i) totalWeight += points[i].weight;
    if (!std::isfinite(totalWeight) || !(totalWeight > 0.0)) fail(Case::invalidRoundTrip);

    double rate = 1.0;
    double offset = 0.0;
    // Over a short span jitter would pass for drift: a 1 ms error across 2 s looks like 500 ppm.
    // The rate therefore stays at 1 and only the weighted mean difference is fitted.
    if (span < limits::driftEstimationSpanNanoseconds) {
        double sum = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            const double difference = points[i].y - points[i].x;
            sum += points[i].weight * difference;
        }
        offset = sum / totalWeight;
    } else {
        double sumX = 0.0;
        double sumY = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            sumX += points[i].weight * points[i].x;
            sumY += points[i].weight * points[i].y;
        }
        const double meanX = sumX / totalWeight;
        const double meanY = sumY / totalWeight;
        double sxy = 0.0;
        double sxx = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            const double dx = points[i].x - meanX;
            const double dy = points[i].y - meanY;
            const double productXY = dx * dy;
            const double productXX = dx * dx;
            sxy += points[i].weight * productXY;
            sxx += points[i].weight * productXX;
        }
        // Without spread in x there is no slope to compute; the negated comparison also catches
        // NaN.
        if (!(sxx > 0.0) || std::isinf(sxx)) fail(Case::observationSpanTooShort);
        rate = sxy / sxx;
        const double scaledMean = meanX * rate;
        // The line's value at the reference exchange, where x is 0, so it adds to
        // receiverReference.
        offset = meanY - scaledMean;
    }

    const double ppm = std::fabs(rate - 1.0) * 1'000'000.0;
    if (!std::isfinite(rate) || !(ppm <= limits::maximumClockDriftPartsPerMillion)) {
        fail(Case::excessiveClockDrift);
    }

    std::array<double, kCapacity> bounds;
    for (std::size_t i = 0; i < k; ++i) {
        const double scaled = rate * points[i].x;
        const double predicted = offset + scaled;
        // A round trip of 4 ms that misses the line by 0.3 ms is bounded by 2.3 ms. Taking the
        // median of these bounds keeps a single poor exchange from setting the uncertainty.
        bounds[i] = points[i].halfRoundTripNanoseconds + std::fabs(points[i].y - predicted);
    }
    const double uncertainty = medianInPlace(std::span(bounds.data(), k)) / 1'000'000.0;
    if (!std::isfinite(uncertainty) || uncertainty > limits::maximumClockUncertaintyMilliseconds) {
        fail(Case::excessiveClockUncertainty);
    }

    const double fitConfidence =
        confidence(static_cast<int>(k), static_cast<int>(n), ppm, uncertainty);

    // Covers the kept exchanges only.
    const double medianRoundTrip = medianInPlace(std::span(roundTrips.data(), k));

    DistributedAudioClockEstimation result;
    result.mapping = {hostReference, receiverReference, offset, rate, uncertainty, fitConfidence};
    result.acceptedExchangeCount = static_cast<int>(k);
    result.rejectedOutlierCount = static_cast<int>(n - k);
    result.medianRoundTripNanoseconds = static_cast<std::uint64_t>(std::round(medianRoundTrip));
    return result;
}

}  // namespace DistributedAudioClockEstimator

}  // namespace quorvel
