/*
 * Picks a chirp level by raising the normalised request to stand above a usable ambient noise
 * floor, up to a cap.
 */
#include "core/acoustic/acoustic_adaptive_signal_level_policy.hpp"

#include <algorithm>
#include <cmath>

#include "core/acoustic/acoustic_calibration_limits.hpp"

namespace quorvel {

bool AcousticAdaptiveSignalLevelDecision::isRaisedAboveRequest() const {
    return selectedPeakDBFS - requestedPeakDBFS > 0.001;
}

namespace AcousticAdaptiveSignalLevelPolicy {

AcousticAdaptiveSignalLevelDecision adaptiveSignalLevelDecision(
    double requestedPeakDBFS, std::optional<double> ambientNoiseFloorDBFS) {
    using namespace AcousticCalibrationLimits;
    // std::clamp would let a NaN through, hence the finite check first.
    const double requested =
        std::isfinite(requestedPeakDBFS)
            ? std::clamp(requestedPeakDBFS, minimumTargetPeakDBFS, maximumTargetPeakDBFS)
            : defaultPeakDBFS;
    if (!ambientNoiseFloorDBFS || !std::isfinite(*ambientNoiseFloorDBFS) ||
        *ambientNoiseFloorDBFS > highestNoiseFloorDBFS ||
        *ambientNoiseFloorDBFS < lowestNoiseFloorDBFS) {
        // The false flag here means no usable floor, not a quiet room.
        return {requested, requested, std::nullopt, false};
    }
    const double noise = *ambientNoiseFloorDBFS;
    // A floor of -40 gives -22; a floor of -25 gives -7, capped to -18, which leaves a 7 dB margin
    // and sets the flag.
    const double noiseDriven = std::min(noise + ambientHeadroomDB, maximumAdaptivePeakDBFS);
    const double selected =
        std::clamp(std::max(requested, noiseDriven), minimumTargetPeakDBFS, maximumTargetPeakDBFS);
    return {requested, selected, noise, selected - noise < minimumAmbientMarginDB};
}

}  // namespace AcousticAdaptiveSignalLevelPolicy

}  // namespace quorvel
