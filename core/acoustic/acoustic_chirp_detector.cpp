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
    prefix_[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double sample = capture[i];
        // A NaN would make every score and the median's ordering undefined.
        if (!std::isfinite(sample)) throw AcousticCalibrationError(Case::signalNotFound);
        prefix_[i + 1] = prefix_[i] + sample * sample;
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

    const double silence = prefix_[n] * kSilentStretchRatio;
    const auto score = [&](double correlation, double energy) {
        return energy > 0 && energy > silence
                   ? std::fabs(correlation) / std::sqrt(referenceEnergy * energy)
                   : 0.0;
    };
    const auto count = static_cast<std::size_t>(upper - lower);
    scores_.resize(count);
    double best = 0;
    std::int64_t bestIndex = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = static_cast<std::size_t>(lower) + i;
        scores_[i] = score(correlation_[k], prefix_[k + m] - prefix_[k]);
        if (scores_[i] > best) {
            best = scores_[i];
            bestIndex = static_cast<std::int64_t>(k);
        }
    }

    // The transform's rounding differs from lag to lag: the lags that come
    // near the best are scored again by direct sums, in ascending order.
    if (best > 0) {
        const double threshold = best - kTieTolerance;
        double exactBest = 0;
        std::int64_t exactIndex = bestIndex;
        std::size_t candidates = 0;
        for (std::size_t i = 0; i < count && candidates < kMaximumExactCandidates; ++i) {
            if (!(scores_[i] >= threshold)) continue;
            ++candidates;
            const std::size_t k = static_cast<std::size_t>(lower) + i;
            const auto stretch = capture.subspan(k, m);
            scores_[i] = std::min(1.0, score(DirectCorrelation::dot(stretch, reference),
                                             DirectCorrelation::energy(stretch)));
            if (scores_[i] > exactBest) {
                exactBest = scores_[i];
                exactIndex = static_cast<std::int64_t>(k);
            }
        }
        best = exactBest;
        bestIndex = best > 0 ? exactIndex : 0;
    }

    const std::int64_t exclusion = m < 6 ? 1 : static_cast<std::int64_t>(m / 3);
    double second = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t k = lower + static_cast<std::int64_t>(i);
        const std::int64_t distance = k > bestIndex ? k - bestIndex : bestIndex - k;
        if (distance > exclusion) second = std::max(second, scores_[i]);
    }

    sorted_.assign(scores_.begin(), scores_.end());
    const auto middle = sorted_.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(sorted_.begin(), middle, sorted_.end());
    const double noise = *middle;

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
