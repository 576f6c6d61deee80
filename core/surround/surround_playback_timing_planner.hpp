#pragma once

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// What is known about one output (a receiver, or the computer's own speaker under
// the host's DeviceID).
struct SurroundPlaybackTimingInput {
    DeviceID deviceID;
    double manualTrimMilliseconds = 0;                        // positive delays; -100 to +100
    std::optional<double> distanceFromListenerMeters;         // 0 to 100
    std::optional<double> measuredOutputLatencyMilliseconds;  // 0 to 1000

    bool operator==(const SurroundPlaybackTimingInput&) const = default;
};

struct SurroundPlaybackTimingAdjustment {
    DeviceID deviceID;
    double manualTrimMilliseconds = 0;
    // Makes up for being nearer the listener than the farthest output; 0
    // without a distance of its own.
    double distanceCompensationMilliseconds = 0;
    // Makes up for a faster route than the slowest output's; 0 without a
    // measured latency of its own.
    double outputLatencyCompensationMilliseconds = 0;
    // Compensations plus trim, shifted so that no output is delayed negatively.
    double additionalPresentationDelayMilliseconds = 0;

    bool operator==(const SurroundPlaybackTimingAdjustment&) const = default;
};

struct SurroundPlaybackTimingPlan {
    double basePresentationLeadMilliseconds = 0;
    // The lead the plan uses (base plus the largest additional delay), not the
    // limit it was planned against.
    double maximumPresentationLeadMilliseconds = 0;
    std::vector<SurroundPlaybackTimingAdjustment> adjustments;  // in input order

    // The first adjustment of the device, or nothing.
    std::optional<SurroundPlaybackTimingAdjustment> adjustment(const DeviceID& deviceID) const;

    bool operator==(const SurroundPlaybackTimingPlan&) const = default;
};

enum class SurroundPlaybackTimingErrorCase {
    scheduledPlaybackLeadExceeded,
    invalidBasePresentationLead,
    invalidOutputCount,
    duplicateOutput,
    invalidManualTrim,
    invalidDistance,
    invalidOutputLatency,
};

QUORVEL_ENUM_NAMES(SurroundPlaybackTimingErrorCase, "scheduledPlaybackLeadExceeded",
                   "invalidBasePresentationLead", "invalidOutputCount", "duplicateOutput",
                   "invalidManualTrim", "invalidDistance", "invalidOutputLatency");

// Written out rather than a CaseError: an exceeded lead carries the lead the
// full plan would need.
class SurroundPlaybackTimingError : public std::exception {
public:
    explicit SurroundPlaybackTimingError(SurroundPlaybackTimingErrorCase c);
    static SurroundPlaybackTimingError scheduledPlaybackLeadExceeded(double requiredMilliseconds);

    SurroundPlaybackTimingErrorCase errorCase() const { return case_; }
    // Present exactly for scheduledPlaybackLeadExceeded.
    std::optional<double> requiredMilliseconds() const { return requiredMilliseconds_; }
    const char* what() const noexcept override { return what_.c_str(); }

    bool operator==(const SurroundPlaybackTimingError& other) const {
        return case_ == other.case_ && requiredMilliseconds_ == other.requiredMilliseconds_;
    }

private:
    SurroundPlaybackTimingErrorCase case_;
    std::optional<double> requiredMilliseconds_;
    std::string what_;
};

// Gives every output of a group the extra presentation delay that makes all of
// them reach the listener together: sound travels 343 m/s, slower routes
// sound later, and the user's trim comes on top. Nothing is rounded. Pure.
struct SurroundPlaybackTimingPlanner {
    static constexpr double speedOfSoundMetersPerSecond = 343.0;

    // Throws SurroundPlaybackTimingError; the lead limit is checked only after
    // every adjustment is computed, so an exceeded lead names the full need.
    static SurroundPlaybackTimingPlan plan(std::span<const SurroundPlaybackTimingInput> inputs,
                                           double basePresentationLeadMilliseconds,
                                           double maximumPresentationLeadMilliseconds);
};

QUORVEL_JSON_DECLARE(SurroundPlaybackTimingInput);
QUORVEL_JSON_DECLARE(SurroundPlaybackTimingAdjustment);
QUORVEL_JSON_DECLARE(SurroundPlaybackTimingPlan);

}  // namespace quorvel
