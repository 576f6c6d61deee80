/*
 * Judges a spectral peak in two stages and sizes a notch for it. Values outside the accepted
 * ranges throw, plausible ones that do not look like feedback return nothing, and the rest get a
 * cut that deepens with growth and persistence.
 */
#include "core/room/acoustic_feedback_control_policy.hpp"

#include <algorithm>
#include <cmath>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/room/adaptive_acoustic_correction_limits.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

namespace Limits = AdaptiveAcousticCorrectionLimits;
// Both the shallowest notch and the size of each further step.
constexpr double kNotchStepDB = 3;

}  // namespace

std::optional<AcousticFeedbackNotchProposal> AcousticFeedbackControlPolicy::notchProposal(
    const AcousticFeedbackPeakObservation& observation) {
    if (!within(observation.centerFrequencyHz, 80.0, 16'000.0) ||
        !within(observation.qualityFactor, 1.0, 100.0) ||
        !within(observation.growthDBPerSecond, -60.0, 120.0) ||
        !within(observation.persistenceFrames, 0, 10'000) ||
        !within(observation.speakerCorrelation, 0.0, 1.0)) {
        throw AdaptiveAcousticCorrectionError(
            AdaptiveAcousticCorrectionErrorCase::invalidFeedbackObservation);
    }
    // Every threshold must be met, and a value exactly on one counts as met. This is an ordinary
    // negative answer, not an error.
    if (observation.qualityFactor < Limits::minimumFeedbackQualityFactor ||
        observation.growthDBPerSecond < Limits::minimumFeedbackGrowthDBPerSecond ||
        observation.persistenceFrames < Limits::minimumPersistenceFrames ||
        observation.speakerCorrelation < Limits::minimumSpeakerCorrelation) {
        return std::nullopt;
    }
    // Only whole 3 dB/s above the minimum count: growth of 9.5 gives (9.5 - 3) / 3 = 2.17, so 2
    // steps.
    const double growthSteps = std::max(
        0.0, std::trunc((observation.growthDBPerSecond - Limits::minimumFeedbackGrowthDBPerSecond) /
                        kNotchStepDB));
    // Integer division adds a step for every three frames past the third: 5 frames give 0, 7 give
    // 1.
    const int persistenceSteps =
        (observation.persistenceFrames - Limits::minimumPersistenceFrames) / 3;
    // With 2 growth steps and 1 persistence step the depth is 3 + 3 * 3 = 12 dB, which is also the
    // ceiling, so more steps change nothing.
    const double depth = std::min(kNotchStepDB + kNotchStepDB * (growthSteps + persistenceSteps),
                                  Limits::maximumNotchAttenuationDB);
    // Depth is positive up to here and negated into a gain. Only the upper Q bound can still bite:
    // a peak with Q 40 gets a notch with Q 30.
    return AcousticFeedbackNotchProposal{
        observation.centerFrequencyHz,
        std::clamp(observation.qualityFactor, Limits::minimumFeedbackQualityFactor,
                   Limits::maximumNotchQualityFactor),
        -depth, true};
}

QUORVEL_JSON_FIELDS(AcousticFeedbackPeakObservation, centerFrequencyHz, qualityFactor,
                    growthDBPerSecond, persistenceFrames, speakerCorrelation)
QUORVEL_JSON_FIELDS(AcousticFeedbackNotchProposal, centerFrequencyHz, qualityFactor, attenuationDB,
                    requiresActiveMicrophoneMonitoring)

}  // namespace quorvel
