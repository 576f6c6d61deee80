/*
 * Turns each output's distance, latency and trim into an extra presentation delay that lines the
 * outputs up at the listener. A call first rejects bad input, then finds the largest distance and
 * latency, computes a raw delay per output, lifts them all by one shared shift if one is negative,
 * and last tests the resulting lead against the limit. Nothing is kept between calls. The later
 * steps rely on the checks before them and do not test again.
 */
#include "core/surround/surround_playback_timing_planner.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Case = SurroundPlaybackTimingErrorCase;

[[noreturn]] void fail(Case c) {
    throw SurroundPlaybackTimingError(c);
}

// An absent value passes, so an unmeasured output is valid. The finite test matters for NaN, which
// would fail both range comparisons and so slip through as inside.
bool presentAndOutside(const std::optional<double>& value, double high) {
    return value && (!std::isfinite(*value) || *value < 0.0 || *value > high);
}

// The member pointer lets one loop serve both distance and latency. The result is empty only when
// no input has the value, so plan may dereference it wherever the input at hand has one.
std::optional<double> largest(std::span<const SurroundPlaybackTimingInput> inputs,
                              std::optional<double> SurroundPlaybackTimingInput::*member) {
    std::optional<double> result;
    for (const auto& input : inputs) {
        if (const auto& value = input.*member; value && (!result || *value > *result)) {
            result = *value;
        }
    }
    return result;
}

}  // namespace

SurroundPlaybackTimingError::SurroundPlaybackTimingError(SurroundPlaybackTimingErrorCase c)
    : case_(c), what_("SurroundPlaybackTimingError." + std::string(caseName(c))) {}

SurroundPlaybackTimingError SurroundPlaybackTimingError::scheduledPlaybackLeadExceeded(
    double requiredMilliseconds) {
    SurroundPlaybackTimingError error(Case::scheduledPlaybackLeadExceeded);
    error.requiredMilliseconds_ = requiredMilliseconds;
    // std::to_string writes six decimals, so 250.5 appears as (250.500000) in the text, while
    // requiredMilliseconds_ keeps the full double.
    error.what_ += "(" + std::to_string(requiredMilliseconds) + ")";
    return error;
}

std::optional<SurroundPlaybackTimingAdjustment> SurroundPlaybackTimingPlan::adjustment(
    const DeviceID& deviceID) const {
    for (const auto& candidate : adjustments) {
        if (candidate.deviceID == deviceID) return candidate;
    }
    return std::nullopt;
}

SurroundPlaybackTimingPlan SurroundPlaybackTimingPlanner::plan(
    std::span<const SurroundPlaybackTimingInput> inputs, double basePresentationLeadMilliseconds,
    double maximumPresentationLeadMilliseconds) {
    const double base = basePresentationLeadMilliseconds;
    const double maximum = maximumPresentationLeadMilliseconds;
    // The maximum needs no sign test of its own, because base is at least 0 and may not exceed it.
    // Equal values pass and leave room for zero delay only.
    if (!std::isfinite(base) || base < 0.0 || !std::isfinite(maximum) || base > maximum) {
        fail(Case::invalidBasePresentationLead);
    }
    // Rejecting an empty list here is what lets the smallest raw delay be read through min_element
    // below.
    if (inputs.empty() || inputs.size() > 5) fail(Case::invalidOutputCount);
    std::set<DeviceID> devices;
    for (const auto& input : inputs) devices.insert(input.deviceID);
    // The set drops repeated ids, so a smaller size means two inputs name the same device, and
    // adjustment() would find only the first of them.
    if (devices.size() != inputs.size()) fail(Case::duplicateOutput);
    for (const auto& input : inputs) {
        if (!std::isfinite(input.manualTrimMilliseconds) ||
            std::fabs(input.manualTrimMilliseconds) > 100.0) {
            fail(Case::invalidManualTrim);
        }
        if (presentAndOutside(input.distanceFromListenerMeters, 100.0)) fail(Case::invalidDistance);
        if (presentAndOutside(input.measuredOutputLatencyMilliseconds, 1000.0)) {
            fail(Case::invalidOutputLatency);
        }
    }

    const auto farthest = largest(inputs, &SurroundPlaybackTimingInput::distanceFromListenerMeters);
    const auto slowest =
        largest(inputs, &SurroundPlaybackTimingInput::measuredOutputLatencyMilliseconds);
    std::vector<SurroundPlaybackTimingAdjustment> adjustments;
    adjustments.reserve(inputs.size());
    std::vector<double> rawDelays;
    for (const auto& input : inputs) {
        // With outputs at 3.43 m and 1.715 m, the nearer one waits 1.715 / 343 * 1000 = 5 ms and
        // the farther one 0.
        const double distance = input.distanceFromListenerMeters
                                    ? (*farthest - *input.distanceFromListenerMeters) /
                                          speedOfSoundMetersPerSecond * 1000.0
                                    : 0.0;
        // Measured latencies of 20 and 50 ms give compensations of 30 and 0 ms.
        const double latency = input.measuredOutputLatencyMilliseconds
                                   ? *slowest - *input.measuredOutputLatencyMilliseconds
                                   : 0.0;
        rawDelays.push_back((distance + latency) + input.manualTrimMilliseconds);
        adjustments.push_back(
            {input.deviceID, input.manualTrimMilliseconds, distance, latency, 0.0});
    }
    // Raw delays that are all 0 or above stay as they are: the shift only
    // lifts a negative one to zero.
    const double smallest = *std::min_element(rawDelays.begin(), rawDelays.end());
    // Raw delays of -10, 0 and 5 get a shift of 10 and become 0, 10 and 15, so the differences
    // between outputs stay the same.
    const double shift = smallest < 0.0 ? -smallest : 0.0;
    double largestDelay = 0.0;
    for (std::size_t i = 0; i < adjustments.size(); ++i) {
        adjustments[i].additionalPresentationDelayMilliseconds = rawDelays[i] + shift;
        largestDelay =
            i == 0 ? adjustments[i].additionalPresentationDelayMilliseconds
                   : std::max(largestDelay, adjustments[i].additionalPresentationDelayMilliseconds);
    }
    // A base of 100 and a largest delay of 15 need a lead of 115. A lead equal to the maximum is
    // accepted.
    const double required = base + largestDelay;
    if (required > maximum) {
        throw SurroundPlaybackTimingError::scheduledPlaybackLeadExceeded(required);
    }
    return {base, required, std::move(adjustments)};
}

QUORVEL_JSON_FIELDS(SurroundPlaybackTimingInput, deviceID, manualTrimMilliseconds,
                    distanceFromListenerMeters, measuredOutputLatencyMilliseconds)
QUORVEL_JSON_FIELDS(SurroundPlaybackTimingAdjustment, deviceID, manualTrimMilliseconds,
                    distanceCompensationMilliseconds, outputLatencyCompensationMilliseconds,
                    additionalPresentationDelayMilliseconds)
QUORVEL_JSON_FIELDS(SurroundPlaybackTimingPlan, basePresentationLeadMilliseconds,
                    maximumPresentationLeadMilliseconds, adjustments)

}  // namespace quorvel
