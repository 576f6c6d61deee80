#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// The acoustic conditions of one measurement, from its signal-to-noise ratio
// and multipath quality.
enum class AcousticEnvironmentCondition {
    suitable,
    elevatedNoise,
    strongReflections,
    noiseAndReflections,
    unreliable,
};

QUORVEL_ENUM_NAMES(AcousticEnvironmentCondition, "suitable", "elevatedNoise", "strongReflections",
                   "noiseAndReflections", "unreliable");

// A verdict with the two values it was made from, unchanged. Plain value.
struct AcousticEnvironmentAssessment {
    AcousticEnvironmentCondition condition = AcousticEnvironmentCondition::unreliable;
    double signalToNoiseRatioDB = 0;
    double multipathQuality = 0;

    bool isReliable() const { return condition != AcousticEnvironmentCondition::unreliable; }
    bool hasStrongReflections() const {
        return condition == AcousticEnvironmentCondition::strongReflections ||
               condition == AcousticEnvironmentCondition::noiseAndReflections;
    }

    bool operator==(const AcousticEnvironmentAssessment&) const = default;
};

// Rates a room: noisy below 14 dB, reflective below a multipath quality of
// 0.42; values outside 8...120 dB or 0.15...1 give no verdict. Stateless;
// never fails.
namespace AcousticEnvironmentAssessor {
inline constexpr double elevatedNoiseBelowDB = 14;
inline constexpr double strongReflectionsBelowQuality = 0.42;
inline constexpr double lowestUsableMultipathQuality = 0.15;
inline constexpr double highestUsableSignalToNoiseRatioDB = 120;

AcousticEnvironmentAssessment assess(double signalToNoiseRatioDB, double multipathQuality);
}  // namespace AcousticEnvironmentAssessor

}  // namespace quorvel
