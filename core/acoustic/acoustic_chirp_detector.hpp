#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/acoustic/acoustic_chirp_detection.hpp"
#include "core/acoustic/acoustic_chirp_specification.hpp"
#include "core/acoustic/acoustic_detection_window_policy.hpp"
#include "core/signal/cross_correlator.hpp"
#include "core/signal/median_selector.hpp"

namespace quorvel {

// Finds a chirp in a microphone capture: cross-correlates the stretch of the
// capture that the search window covers with the chirp's reference (FFT, with
// the reference's spectrum kept), scores each lag of the window by its
// correlation normalized by the reference's and the stretch's energy, and
// rates the best match against the window's median (noise) and its strongest
// separate match (reflections). The lags within 1e-9 of the best are scored
// again by direct, fixed-order sums, so identical copies tie
// exactly and the earlier one wins.
//
// Keeps its correlator's plans and its scratch between calls: after the
// first capture of a size and chirp, a call allocates nothing. One thread at
// a time per detector.
class AcousticChirpDetector {
public:
    // A stretch whose energy lies this far below the whole capture's is
    // scored as silence, like an all-zero one: the transform's rounding
    // would give it a score of its own.
    static constexpr double kSilentStretchRatio = 1e-12;
    // Near-best lags scored again exactly; past this many the scores are
    // flat and the earliest candidates stand for all of them.
    static constexpr std::size_t kMaximumExactCandidates = 64;
    // Lags per block whose largest score is kept.
    static constexpr std::size_t kScoreBlock = 64;

    AcousticChirpDetector() = default;
    AcousticChirpDetector(const AcousticChirpDetector&) = delete;
    AcousticChirpDetector& operator=(const AcousticChirpDetector&) = delete;

    // Throws AcousticCalibrationError: invalidSignal (a chirp invalid at this
    // rate, a reference without energy), signalNotFound (a capture shorter
    // than twice the reference or holding NaN or ∞, an empty search range).
    AcousticChirpDetection detect(std::span<const float> capture,
                                  const AcousticChirpSpecification& chirp, double sampleRate,
                                  std::optional<AcousticSearchWindow> window = std::nullopt);

    // detect(), then signalNotFound unless the detection is reliable and its
    // correlation reaches the chirp's noise floor.
    AcousticChirpDetection reliableDetection(
        std::span<const float> capture, const AcousticChirpSpecification& chirp, double sampleRate,
        std::optional<AcousticSearchWindow> window = std::nullopt);

    // 6 ÷ √(2 · |f1 − f0| · T), T the synthesized length in seconds: six
    // standard deviations of the score that noise in the chirp's band gets
    // by chance (white noise scores less). Without it, noise alone passes
    // the other checks one time in ten.
    static double noiseFloorCorrelation(const AcousticChirpSpecification& chirp, double sampleRate);

private:
    const std::vector<float>& referenceFor(const AcousticChirpSpecification& chirp,
                                           double sampleRate);

    CrossCorrelator correlator_;
    std::optional<std::pair<AcousticChirpSpecification, double>> referenceKey_;
    std::vector<float> reference_;
    double referenceEnergy_ = 0;
    std::vector<double> prefix_;
    std::vector<double> scores_;
    std::vector<double> blockMaxima_;
    MedianSelector median_;
};

}  // namespace quorvel
