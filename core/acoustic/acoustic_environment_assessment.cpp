/*
 * Sorts a measurement into one of five conditions. Both values must first lie in their usable
 * ranges; only then do two independent thresholds, one for noise and one for reflections, pick
 * among the four reliable conditions.
 */
#include "core/acoustic/acoustic_environment_assessment.hpp"

#include <cmath>

#include "core/acoustic/acoustic_calibration_limits.hpp"

namespace quorvel::AcousticEnvironmentAssessor {

AcousticEnvironmentAssessment assess(double signalToNoiseRatioDB, double multipathQuality) {
    using Condition = AcousticEnvironmentCondition;
    const bool usableSignal =
        std::isfinite(signalToNoiseRatioDB) &&
        signalToNoiseRatioDB >= AcousticCalibrationLimits::minimumSignalToNoiseRatioDB &&
        signalToNoiseRatioDB <= highestUsableSignalToNoiseRatioDB;
    const bool usablePaths = std::isfinite(multipathQuality) &&
                             multipathQuality >= lowestUsableMultipathQuality &&
                             multipathQuality <= 1;
    Condition condition = Condition::unreliable;
    if (usableSignal && usablePaths) {
        // Both thresholds are strict: exactly 14 dB is not noisy. For example, 10 dB with a
        // quality of 0.3 gives noiseAndReflections, and 20 dB with 0.3 gives strongReflections.
        const bool noisy = signalToNoiseRatioDB < elevatedNoiseBelowDB;
        const bool reflective = multipathQuality < strongReflectionsBelowQuality;
        condition = noisy && reflective ? Condition::noiseAndReflections
                    : noisy             ? Condition::elevatedNoise
                    : reflective        ? Condition::strongReflections
                                        : Condition::suitable;
    }
    // The inputs are returned even when unusable. A result holding a NaN does not compare equal to
    // itself.
    return {condition, signalToNoiseRatioDB, multipathQuality};
}

}  // namespace quorvel::AcousticEnvironmentAssessor
