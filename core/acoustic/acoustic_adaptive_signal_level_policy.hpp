#pragma once

#include <optional>

namespace quorvel {

// The chirp level a policy picked from a requested level and a measured
// ambient noise floor. Plain value; any thread.
struct AcousticAdaptiveSignalLevelDecision {
    // The request after normalisation: clamped to -42...-18 dBFS, -30 when not finite.
    double requestedPeakDBFS = 0;
    double selectedPeakDBFS = 0;
    // The floor that was taken into account; absent when none was given or it was ignored.
    std::optional<double> ambientNoiseFloorDBFS;
    // The selected level stands less than 12 dB above the noise floor.
    bool requiresQuieterEnvironment = false;

    // More than 0.001 dB above the request.
    bool isRaisedAboveRequest() const;

    bool operator==(const AcousticAdaptiveSignalLevelDecision&) const = default;
};

// Raises a chirp above a loud room's noise floor, never above the safe
// maximum and never below the request. Stateless; any thread.
namespace AcousticAdaptiveSignalLevelPolicy {
inline constexpr double ambientHeadroomDB = 18;
inline constexpr double minimumAmbientMarginDB = 12;
inline constexpr double maximumAdaptivePeakDBFS = -18;
inline constexpr double defaultPeakDBFS = -30;
inline constexpr double lowestNoiseFloorDBFS = -140;
inline constexpr double highestNoiseFloorDBFS = 0;

AcousticAdaptiveSignalLevelDecision adaptiveSignalLevelDecision(
    double requestedPeakDBFS, std::optional<double> ambientNoiseFloorDBFS);
}  // namespace AcousticAdaptiveSignalLevelPolicy

}  // namespace quorvel
