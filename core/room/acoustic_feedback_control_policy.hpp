#pragma once

#include <optional>

#include "core/support/json_fwd.hpp"

// Whether a growing spectral peak heard by a live microphone is acoustic
// feedback, and the notch that would hold it down. Plain values and one pure
// rule; any thread.

namespace quorvel {

struct AcousticFeedbackPeakObservation {
    double centerFrequencyHz = 0;
    double qualityFactor = 0;
    // Negative while the peak falls.
    double growthDBPerSecond = 0;
    int persistenceFrames = 0;
    // 0...1: how closely the peak follows the speaker output.
    double speakerCorrelation = 0;

    bool operator==(const AcousticFeedbackPeakObservation&) const = default;
};

struct AcousticFeedbackNotchProposal {
    double centerFrequencyHz = 0;
    // 6...30.
    double qualityFactor = 0;
    // -3...-12 dB in 3 dB steps.
    double attenuationDB = 0;
    bool requiresActiveMicrophoneMonitoring = true;

    bool operator==(const AcousticFeedbackNotchProposal&) const = default;
};

namespace AcousticFeedbackControlPolicy {

// None for a peak that is not feedback. Throws
// AdaptiveAcousticCorrectionError(invalidFeedbackObservation) for an
// observation outside its limits.
std::optional<AcousticFeedbackNotchProposal> notchProposal(
    const AcousticFeedbackPeakObservation& observation);

}  // namespace AcousticFeedbackControlPolicy

QUORVEL_JSON_DECLARE(AcousticFeedbackPeakObservation);
QUORVEL_JSON_DECLARE(AcousticFeedbackNotchProposal);

}  // namespace quorvel
