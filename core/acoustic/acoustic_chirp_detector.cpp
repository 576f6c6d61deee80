#include "core/acoustic/acoustic_chirp_detector.hpp"

#include <algorithm>
#include <cmath>

#include "core/acoustic/acoustic_calibration_error.hpp"
#include "core/acoustic/acoustic_calibration_limits.hpp"
#include "core/acoustic/acoustic_chirp_signal.hpp"

namespace quorvel {

namespace {

using Case = AcousticCalibrationErrorCase;

constexpr double kFloor = 1e-6;
constexpr double kTieTolerance = 1e-9;
// Below any stretch that is not silent: the divisor of a silent one.
constexpr double kSilentEnergyFloor = 1e-300;

}  // namespace

bool AcousticChirpDetection::isReliable() const {
    // Written so that a NaN fails every comparison.
    return normalizedCorrelation >= 0.08 &&
           signalToNoiseRatioDB >= AcousticCalibrationLimits::minimumSignalToNoiseRatioDB &&
           multipathQuality >= 0.15;
}

double AcousticChirpDetector::noiseFloorCorrelation(const AcousticChirpSpecification& chirp,
                                                    double sampleRate) {
    const double seconds =
        static_cast<double>(AcousticChirpSignal::sampleCount(chirp, sampleRate)) / sampleRate;
    return 6 / std::sqrt(2 * std::fabs(chirp.endFrequencyHz - chirp.startFrequencyHz) * seconds);
}

const std::vector<float>& AcousticChirpDetector::referenceFor(
    const AcousticChirpSpecification& chirp, double sampleRate) {
    if (!referenceKey_ || referenceKey_->first != chirp || referenceKey_->second != sampleRate) {
        referenceKey_.reset();
        AcousticChirpSignal::synthesize(chirp, sampleRate, reference_);
        referenceKey_.emplace(chirp, sampleRate);
    }
    return reference_;
}

AcousticChirpDetection AcousticChirpDetector::detect(std::span<const float> capture,
                                                     const AcousticChirpSpecification& chirp,
                                                     double sampleRate,
                                                     std::optional<AcousticSearchWindow> window) {
    const std::vector<float>& reference = referenceFor(chirp, sampleRate);
    const std::size_t m = reference.size();
    const std::size_t n = capture.size();
    if (n < 2 * m) throw AcousticCalibrationError(Case::signalNotFound);
    const double referenceEnergy = DirectCorrelation::energy(reference);
    if (m == 0 || !(referenceEnergy > 0)) throw AcousticCalibrationError(Case::invalidSignal);

    prefix_.resize(n + 1);
    // The running sum stays in a register: read back from the array, each
    // step would wait for the previous store.
    double* prefix = prefix_.data();
    double running = 0;
    prefix[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double sample = capture[i];
        // A NaN would make every score and the median's ordering undefined.
        if (!std::isfinite(sample)) throw AcousticCalibrationError(Case::signalNotFound);
        running += sample * sample;
        prefix[i + 1] = running;
    }

    const auto lagCount = static_cast<std::int64_t>(n - m + 1);
    std::int64_t lower = 0;
    std::int64_t upper = lagCount;
    if (window) {
        lower = std::clamp<std::int64_t>(window->lower, 0, lagCount);
        upper = std::clamp<std::int64_t>(window->upper, 0, lagCount);
    }
    if (!(lower < upper)) throw AcousticCalibrationError(Case::signalNotFound);

    correlator_.correlate(capture, reference, correlation_);

    // Lags are ranked by the squared score, c² ÷ (E_ref · E): the same order
    // without a square root per lag, and a loop the compiler vectorizes. The
    // few values reported are square-rooted at the end.
    const double silence = prefix_[n] * kSilentStretchRatio;
    const auto count = static_cast<std::size_t>(upper - lower);
    scores_.resize(count);
    {
        const double* correlation = correlation_.data() + lower;
        const double* energyBefore = prefix_.data() + lower;
        const double* energyAfter = energyBefore + m;
        double* squared = scores_.data();
        for (std::size_t i = 0; i < count; ++i) {
            const double energy = energyAfter[i] - energyBefore[i];
            const double c = correlation[i];
            // Divided unconditionally (by a positive floor) so the loop has no
            // branch; silent stretches then score 0.
            const double q = (c * c) / (referenceEnergy * std::max(energy, kSilentEnergyFloor));
            squared[i] = energy > silence ? q : 0.0;
        }
    }
    double bestSquared = 0;
    std::int64_t bestIndex = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (scores_[i] > bestSquared) {
            bestSquared = scores_[i];
            bestIndex = lower + static_cast<std::int64_t>(i);
        }
    }

    // The transform's rounding differs from lag to lag: the lags that come
    // near the best are scored again by direct sums, in ascending order.
    double best = 0;
    if (bestSquared > 0) {
        const double threshold = std::sqrt(bestSquared) - kTieTolerance;
        const double thresholdSquared = threshold > 0 ? threshold * threshold : 0;
        std::int64_t exactIndex = bestIndex;
        std::size_t candidates = 0;
        for (std::size_t i = 0; i < count && candidates < kMaximumExactCandidates; ++i) {
            if (!(scores_[i] >= thresholdSquared)) continue;
            ++candidates;
            const std::size_t k = static_cast<std::size_t>(lower) + i;
            const auto stretch = capture.subspan(k, m);
            const double energy = DirectCorrelation::energy(stretch);
            const double exact =
                energy > silence
                    ? std::min(1.0, std::fabs(DirectCorrelation::dot(stretch, reference)) /
                                        std::sqrt(referenceEnergy * energy))
                    : 0.0;
            scores_[i] = exact * exact;
            if (exact > best) {
                best = exact;
                exactIndex = static_cast<std::int64_t>(k);
            }
        }
        bestIndex = best > 0 ? exactIndex : 0;
    }

    // The strongest match outside the peak's own lobe.
    const std::int64_t exclusion = m < 6 ? 1 : static_cast<std::int64_t>(m / 3);
    const auto lobeBegin = std::clamp<std::int64_t>(bestIndex - exclusion - lower, 0,
                                                    static_cast<std::int64_t>(count));
    const auto lobeEnd = std::clamp<std::int64_t>(bestIndex + exclusion + 1 - lower, 0,
                                                  static_cast<std::int64_t>(count));
    double secondSquared = 0;
    for (std::int64_t i = 0; i < lobeBegin; ++i) {
        secondSquared = std::max(secondSquared, scores_[static_cast<std::size_t>(i)]);
    }
    for (auto i = static_cast<std::size_t>(lobeEnd); i < count; ++i) {
        secondSquared = std::max(secondSquared, scores_[i]);
    }
    const double second = std::sqrt(secondSquared);
    const double noise = std::sqrt(median_.median(scores_));

    const double peak = std::max(best, kFloor);
    return {bestIndex, best, 20 * std::log10(peak / std::max(noise, kFloor)),
            std::clamp(1 - second / peak, 0.0, 1.0)};
}

AcousticChirpDetection AcousticChirpDetector::reliableDetection(
    std::span<const float> capture, const AcousticChirpSpecification& chirp, double sampleRate,
    std::optional<AcousticSearchWindow> window) {
    const auto detection = detect(capture, chirp, sampleRate, window);
    if (!detection.isReliable() ||
        !(detection.normalizedCorrelation >= noiseFloorCorrelation(chirp, sampleRate))) {
        throw AcousticCalibrationError(Case::signalNotFound);
    }
    return detection;
}

}  // namespace quorvel
