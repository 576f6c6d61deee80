/*
 * Decides whether the computer's own output may serve as an independent channel, and does the
 * arithmetic of the silent scheduling probe. The gate's assess collects reasons against the
 * evidence and derives a support level; authorizeIndependentChannel runs it and either throws or
 * grants a time-limited authorization. The probe functions turn lead and duration into frames and
 * nanoseconds, then infer from the completion time how far the start was off target. Nothing is
 * stored between calls.
 */
#include "core/audio/mac_local_surround_feasibility.hpp"

#include <cmath>
#include <limits>

namespace quorvel {

namespace MacLocalSurroundFeasibilityGate {
namespace {

using R = MacLocalSurroundRejectionReason;
using Level = MacLocalSurroundSupportLevel;
using Isolation = MacOriginalOutputIsolationState;

// Turns validate's exception into a bool, so assess can report a bad route as a rejection reason
// instead of throwing.
bool isValid(const MacLocalOutputRouteSnapshot& route) {
    try {
        route.validate();
        return true;
    } catch (const MacLocalSurroundFeasibilityError&) {
        return false;
    }
}

}  // namespace

MacLocalSurroundFeasibilityAssessment assess(
    const std::optional<MacLocalSurroundFeasibilityEvidence>& evidence,
    const std::optional<MacLocalOutputRouteSnapshot>& currentRoute, std::uint64_t now) {
    MacLocalSurroundFeasibilityAssessment assessment;
    assessment.route = currentRoute;
    if (!currentRoute || !isValid(*currentRoute)) {
        assessment.rejectionReasons = {R::outputRouteUnavailable};
        return assessment;
    }
    if (!evidence) {
        // With a good route but no evidence the list is fixed, and the support level keeps its
        // default, unavailable.
        assessment.rejectionReasons = {R::systemAudioCaptureUnverified,
                                       R::originalOutputIsolationUnknown,
                                       R::independentMonoChannelUnverified,
                                       R::futureSchedulingUnverified, R::acousticTimingUnverified};
        return assessment;
    }
    const auto& e = *evidence;
    auto& reasons = assessment.rejectionReasons;
    const std::uint64_t verified = e.verifiedAtHostTimeNanoseconds;
    // The first test keeps the unsigned subtraction from wrapping and counts evidence dated after
    // `now` as expired. An age of exactly one hour still passes.
    if (now < verified || now - verified > maximumEvidenceAgeNanoseconds) {
        reasons.push_back(R::evidenceExpired);
    }
    // Only device, rate and channel count identify the route; latency may differ. Rates less than
    // 1 Hz apart match, and the negated comparison makes NaN count as a change.
    if (currentRoute->deviceID != e.route.deviceID ||
        !(std::fabs(currentRoute->sampleRate - e.route.sampleRate) < 1) ||
        currentRoute->outputChannelCount != e.route.outputChannelCount) {
        reasons.push_back(R::routeChanged);
    }
    if (!e.systemAudioCaptureVerified) reasons.push_back(R::systemAudioCaptureUnverified);
    if (!e.quorvelOutputExcludedFromCapture) {
        reasons.push_back(R::appOutputCaptureExclusionUnverified);
    }
    if (e.originalOutputIsolation == Isolation::unknown) {
        reasons.push_back(R::originalOutputIsolationUnknown);
    } else if (e.originalOutputIsolation == Isolation::continuesOnTargetOutput) {
        reasons.push_back(R::originalOutputStillAudible);
    }
    if (!e.independentMonoChannelVerified) reasons.push_back(R::independentMonoChannelUnverified);
    if (!e.futureHostTimeSchedulingVerified) reasons.push_back(R::futureSchedulingUnverified);
    if (!e.acousticTimingVerified) reasons.push_back(R::acousticTimingUnverified);

    // Eligibility needs an empty reason list, so expired evidence or a changed route blocks it
    // too. The mirrored level is granted alongside reasons: its condition always puts
    // originalOutputStillAudible in the list.
    if (e.independentMonoChannelVerified && e.futureHostTimeSchedulingVerified &&
        e.acousticTimingVerified && reasons.empty()) {
        assessment.supportLevel = Level::independentChannelEligible;
    } else if (e.systemAudioCaptureVerified &&
               e.originalOutputIsolation == Isolation::continuesOnTargetOutput) {
        assessment.supportLevel = Level::experimentalMirroredOnly;
    }
    return assessment;
}

MacLocalSurroundOutputAuthorization authorizeIndependentChannel(
    const std::optional<MacLocalSurroundFeasibilityEvidence>& evidence,
    const std::optional<MacLocalOutputRouteSnapshot>& currentRoute, std::uint64_t now) {
    const auto assessment = assess(evidence, currentRoute, now);
    // The last test refuses a `now` so large that adding the hour below would wrap into an expiry
    // in the past.
    if (!assessment.isIndependentChannelEligible() || !currentRoute ||
        now > std::numeric_limits<std::uint64_t>::max() - maximumEvidenceAgeNanoseconds) {
        throw MacLocalSurroundFeasibilityError(
            MacLocalSurroundFeasibilityErrorCase::independentChannelNotAuthorized);
    }
    return {currentRoute->deviceID, currentRoute->sampleRate, now + maximumEvidenceAgeNanoseconds};
}

}  // namespace MacLocalSurroundFeasibilityGate

namespace MacLocalSilentSchedulingProbePolicy {

void validate(double lead, double duration) {
    // The finite checks are needed because NaN fails every range comparison and would otherwise
    // pass.
    if (!std::isfinite(lead) || lead < 100 || lead > 1000 || !std::isfinite(duration) ||
        duration < 5 || duration > 100) {
        throw MacLocalSurroundFeasibilityError(
            MacLocalSurroundFeasibilityErrorCase::audioEngineUnavailable);
    }
}

std::uint32_t silentFrameCount(double duration, double sampleRate) {
    // 20 ms at 48000 Hz give 960 frames. The negated test also sends NaN to 1, and the upper bound
    // keeps the cast in range.
    const double frames = std::round(duration * sampleRate / 1000.0);
    if (!(frames >= 1)) return 1;
    if (frames >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(frames);
}

// Expects a lead that validate accepted, since casting a negative or NaN value is undefined. 100
// ms become 100,000,000 ns.
std::uint64_t leadNanoseconds(double lead) {
    return static_cast<std::uint64_t>(std::ceil(lead * 1'000'000.0));
}

// The rate must be above 0, or the division has no finite result to cast. 960 frames at 48000 Hz
// last 20,000,000 ns.
std::uint64_t bufferNanoseconds(std::uint32_t frames, double sampleRate) {
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(frames) / sampleRate * 1e9));
}

// The cast drops the fraction before the margin is added: a lead of 250.7 ms waits 2250 ms.
std::uint64_t waitNanoseconds(double lead) {
    return (static_cast<std::uint64_t>(lead) + 2000) * 1'000'000;
}

MacLocalSilentSchedulingProbeResult result(const MacLocalOutputRouteSnapshot& route,
                                           std::uint64_t target, std::uint64_t completedAt,
                                           std::uint64_t buffer, std::uint32_t frames) {
    const std::uint64_t inferred = completedAt >= buffer ? completedAt - buffer : 0;
    // Subtracts the smaller time from the larger and adds the sign afterwards, as an unsigned
    // difference would wrap for an early start. With target 1,000,000,000, completion
    // 1,023,000,000 and buffer 20,000,000, the inferred start is 1,003,000,000 and the error +3
    // ms.
    const double error = inferred >= target ? static_cast<double>(inferred - target) / 1e6
                                            : -static_cast<double>(target - inferred) / 1e6;
    return {route, target, inferred, error, frames};
}

}  // namespace MacLocalSilentSchedulingProbePolicy

}  // namespace quorvel
