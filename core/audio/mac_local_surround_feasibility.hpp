#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/audio/mac_local_output_route.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Whether the computer's original sound is still heard on the output that
// would play the local channel.
enum class MacOriginalOutputIsolationState {
    unknown,
    continuesOnTargetOutput,
    isolatedFromTargetOutput
};

QUORVEL_ENUM_NAMES(MacOriginalOutputIsolationState, "unknown", "continuesOnTargetOutput",
                   "isolatedFromTargetOutput");

// What was found out about the route and the isolation. Nothing in the
// host's flows gathers it yet; the gate below grades it.
struct MacLocalSurroundFeasibilityEvidence {
    MacLocalOutputRouteSnapshot route;
    bool systemAudioCaptureVerified = false;
    bool quorvelOutputExcludedFromCapture = false;
    MacOriginalOutputIsolationState originalOutputIsolation =
        MacOriginalOutputIsolationState::unknown;
    bool independentMonoChannelVerified = false;
    bool futureHostTimeSchedulingVerified = false;
    bool acousticTimingVerified = false;
    std::uint64_t verifiedAtHostTimeNanoseconds = 0;
    bool operator==(const MacLocalSurroundFeasibilityEvidence&) const = default;
};

enum class MacLocalSurroundSupportLevel {
    unavailable,
    experimentalMirroredOnly,
    independentChannelEligible
};

QUORVEL_ENUM_NAMES(MacLocalSurroundSupportLevel, "unavailable", "experimentalMirroredOnly",
                   "independentChannelEligible");

enum class MacLocalSurroundRejectionReason {
    outputRouteUnavailable,
    evidenceExpired,
    routeChanged,
    systemAudioCaptureUnverified,
    appOutputCaptureExclusionUnverified,
    originalOutputIsolationUnknown,
    originalOutputStillAudible,
    independentMonoChannelUnverified,
    futureSchedulingUnverified,
    acousticTimingUnverified,
};

QUORVEL_ENUM_NAMES(MacLocalSurroundRejectionReason, "outputRouteUnavailable", "evidenceExpired",
                   "routeChanged", "systemAudioCaptureUnverified",
                   "appOutputCaptureExclusionUnverified", "originalOutputIsolationUnknown",
                   "originalOutputStillAudible", "independentMonoChannelUnverified",
                   "futureSchedulingUnverified", "acousticTimingUnverified");

struct MacLocalSurroundFeasibilityAssessment {
    MacLocalSurroundSupportLevel supportLevel = MacLocalSurroundSupportLevel::unavailable;
    // In the order the gate found them.
    std::vector<MacLocalSurroundRejectionReason> rejectionReasons;
    // The current route handed to the gate, as given.
    std::optional<MacLocalOutputRouteSnapshot> route;

    bool isIndependentChannelEligible() const {
        return supportLevel == MacLocalSurroundSupportLevel::independentChannelEligible &&
               rejectionReasons.empty();
    }
    bool operator==(const MacLocalSurroundFeasibilityAssessment&) const = default;
};

struct MacLocalSurroundOutputAuthorization {
    std::uint32_t routeDeviceID = 0;
    double sampleRate = 0;
    std::uint64_t expiresAtHostTimeNanoseconds = 0;
    bool operator==(const MacLocalSurroundOutputAuthorization&) const = default;
};

struct MacLocalSilentSchedulingProbeResult {
    // Read before the probe.
    MacLocalOutputRouteSnapshot route;
    std::uint64_t targetStartHostTimeNanoseconds = 0;
    std::uint64_t inferredStartHostTimeNanoseconds = 0;
    // Positive when the start was late.
    double startErrorMilliseconds = 0;
    std::uint32_t silentFrameCount = 0;
    bool operator==(const MacLocalSilentSchedulingProbeResult&) const = default;
};

// Grades evidence into a support level with the reasons against. Stateless;
// the caller passes now.
namespace MacLocalSurroundFeasibilityGate {

// Bounds both the age of evidence and the lifetime of an authorization.
inline constexpr std::uint64_t maximumEvidenceAgeNanoseconds = 3'600'000'000'000;

MacLocalSurroundFeasibilityAssessment assess(
    const std::optional<MacLocalSurroundFeasibilityEvidence>& evidence,
    const std::optional<MacLocalOutputRouteSnapshot>& currentRoute,
    std::uint64_t nowHostTimeNanoseconds);

// Throws MacLocalSurroundFeasibilityError(independentChannelNotAuthorized)
// unless the evidence makes the route eligible.
MacLocalSurroundOutputAuthorization authorizeIndependentChannel(
    const std::optional<MacLocalSurroundFeasibilityEvidence>& evidence,
    const std::optional<MacLocalOutputRouteSnapshot>& currentRoute,
    std::uint64_t nowHostTimeNanoseconds);

}  // namespace MacLocalSurroundFeasibilityGate

// The arithmetic of the silent scheduling probe.
namespace MacLocalSilentSchedulingProbePolicy {

// Throws MacLocalSurroundFeasibilityError(audioEngineUnavailable) unless the
// lead is finite within 100...1000 ms and the duration within 5...100 ms.
void validate(double leadMilliseconds, double durationMilliseconds);
// The duration in frames at `sampleRate`, halves away from zero, at least 1.
std::uint32_t silentFrameCount(double durationMilliseconds, double sampleRate);
// Milliseconds (or a buffer's frames) as nanoseconds, rounded up.
std::uint64_t leadNanoseconds(double leadMilliseconds);
std::uint64_t bufferNanoseconds(std::uint32_t frames, double sampleRate);
// How long the probe waits for the buffer to play: the whole lead
// milliseconds plus 2 s.
std::uint64_t waitNanoseconds(double leadMilliseconds);
// Start inferred from when the buffer was done (0 if done before it could
// have started), and its error against the target in milliseconds.
MacLocalSilentSchedulingProbeResult result(const MacLocalOutputRouteSnapshot& route,
                                           std::uint64_t target, std::uint64_t completedAt,
                                           std::uint64_t bufferNanoseconds, std::uint32_t frames);

}  // namespace MacLocalSilentSchedulingProbePolicy

}  // namespace quorvel
