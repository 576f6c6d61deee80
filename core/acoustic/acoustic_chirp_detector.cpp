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

// The running energies of `samples` into prefix[0 … size], prefix[i] the
// energy of the first i samples; returns the whole energy. One running sum
// would wait for the one before it at every sample: four run side by side
// over the quarters, and each quarter is then raised by those before it.
// Throws signalNotFound for a NaN or an infinity.
double runningEnergies(std::span<const float> samples, double* prefix) {
    constexpr std::size_t kLanes = 4;
    const std::size_t size = samples.size();
    const std::size_t quarter = size / kLanes;
    double sums[kLanes] = {};
    bool finite = true;
    prefix[0] = 0;
    for (std::size_t i = 0; i < quarter; ++i) {
#pragma GCC unroll 4
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const double sample = samples[lane * quarter + i];
            finite &= std::isfinite(sample);
            sums[lane] += sample * sample;
            prefix[lane * quarter + i + 1] = sums[lane];
        }
    }
    // The few samples past the last whole quarter belong to the last lane.
    for (std::size_t i = kLanes * quarter; i < size; ++i) {
        const double sample = samples[i];
        finite &= std::isfinite(sample);
        sums[kLanes - 1] += sample * sample;
        prefix[i + 1] = sums[kLanes - 1];
    }
    if (!finite) throw AcousticCalibrationError(Case::signalNotFound);
    double offset = 0;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::size_t begin = lane * quarter + 1;
        const std::size_t end = lane + 1 == kLanes ? size + 1 : begin + quarter;
        if (offset != 0) {
#pragma omp simd
            for (std::size_t i = begin; i < end; ++i) prefix[i] += offset;
        }
        offset += sums[lane];
    }
    return offset;
}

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
        referenceEnergy_ = DirectCorrelation::energy(reference_);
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
    const double referenceEnergy = referenceEnergy_;
    if (m == 0 || !(referenceEnergy > 0)) throw AcousticCalibrationError(Case::invalidSignal);

    const auto lagCount = static_cast<std::int64_t>(n - m + 1);
    std::int64_t lower = 0;
    std::int64_t upper = lagCount;
    if (window) {
        lower = std::clamp<std::int64_t>(window->lower, 0, lagCount);
        upper = std::clamp<std::int64_t>(window->upper, 0, lagCount);
    }
    if (!(lower < upper)) throw AcousticCalibrationError(Case::signalNotFound);
    // The window's lags cover this stretch of the capture; only its
    // correlation and its running energies are needed.
    const auto count = static_cast<std::size_t>(upper - lower);
    const std::span<const float> stretch =
        capture.subspan(static_cast<std::size_t>(lower), count + m - 1);

    // A NaN would make every score and the median's ordering undefined.
    double outside = 0;
    auto addOutside = [&](std::span<const float> part) {
        for (const float value : part) {
            const double sample = value;
            if (!std::isfinite(sample)) throw AcousticCalibrationError(Case::signalNotFound);
            outside += sample * sample;
        }
    };
    addOutside(capture.first(static_cast<std::size_t>(lower)));
    addOutside(capture.subspan(static_cast<std::size_t>(lower) + stretch.size()));
    prefix_.resize(stretch.size() + 1);
    const double running = runningEnergies(stretch, prefix_.data());

    const std::span<const double> lags = correlator_.correlate(stretch, reference);

    // Lags are ranked by the squared score, c² ÷ (E_ref · E): the same order
    // without a square root per lag, and a loop the compiler vectorizes
    // (this file is built for it). The few values reported are
    // square-rooted at the end.
    const double silence = (outside + running) * kSilentStretchRatio;
    scores_.resize(count);
    // Each block of lags keeps its largest score: the scans for the lags near
    // the best and for the strongest match outside its lobe skip the blocks
    // that cannot hold one.
    const std::size_t blocks = (count + kScoreBlock - 1) / kScoreBlock;
    blockMaxima_.resize(blocks);
    double bestSquared = 0;
    {
        const double* correlation = lags.data();
        const double* energyBefore = prefix_.data();
        const double* energyAfter = energyBefore + m;
        double* squared = scores_.data();
        for (std::size_t block = 0; block < blocks; ++block) {
            const std::size_t begin = block * kScoreBlock;
            const std::size_t end = std::min(count, begin + kScoreBlock);
            double blockMaximum = 0;
#pragma omp simd reduction(max : blockMaximum)
            for (std::size_t i = begin; i < end; ++i) {
                const double energy = energyAfter[i] - energyBefore[i];
                const double c = correlation[i];
                // Divided unconditionally (by a positive floor) so the loop has
                // no branch; silent stretches then score 0.
                const double q = (c * c) / (referenceEnergy * std::max(energy, kSilentEnergyFloor));
                const double score = energy > silence ? q : 0.0;
                squared[i] = score;
                blockMaximum = std::max(blockMaximum, score);
            }
            blockMaxima_[block] = blockMaximum;
            bestSquared = std::max(bestSquared, blockMaximum);
        }
    }

    // The transform's rounding differs from lag to lag: the lags that come
    // near the best are scored again by direct sums, in ascending order.
    double best = 0;
    std::int64_t bestIndex = 0;
    if (bestSquared > 0) {
        const double threshold = std::sqrt(bestSquared) - kTieTolerance;
        const double thresholdSquared = threshold > 0 ? threshold * threshold : 0;
        // The earliest exact best among the candidates, which the best
        // transform score is one of unless more than the limit come first.
        std::int64_t exactIndex = 0;
        std::size_t candidates = 0;
        for (std::size_t i = 0; i < count && candidates < kMaximumExactCandidates; ++i) {
            if (i % kScoreBlock == 0 && !(blockMaxima_[i / kScoreBlock] >= thresholdSquared)) {
                i += kScoreBlock - 1;
                continue;
            }
            if (!(scores_[i] >= thresholdSquared)) continue;
            ++candidates;
            const std::size_t k = static_cast<std::size_t>(lower) + i;
            const auto candidate = capture.subspan(k, m);
            const double energy = DirectCorrelation::energy(candidate);
            const double exact =
                energy > silence
                    ? std::min(1.0, std::fabs(DirectCorrelation::dot(candidate, reference)) /
                                        std::sqrt(referenceEnergy * energy))
                    : 0.0;
            scores_[i] = exact * exact;
            // The block's largest score may have been this one's estimate.
            const std::size_t begin = i - i % kScoreBlock;
            const std::size_t end = std::min(count, begin + kScoreBlock);
            blockMaxima_[i / kScoreBlock] =
                *std::max_element(scores_.begin() + static_cast<std::ptrdiff_t>(begin),
                                  scores_.begin() + static_cast<std::ptrdiff_t>(end));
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
    auto largestIn = [&](std::size_t from, std::size_t to) {
        double largest = 0;
        for (std::size_t i = from; i < to;) {
            if (i % kScoreBlock == 0 && i + kScoreBlock <= to) {
                largest = std::max(largest, blockMaxima_[i / kScoreBlock]);
                i += kScoreBlock;
            } else {
                largest = std::max(largest, scores_[i]);
                ++i;
            }
        }
        return largest;
    };
    const double secondSquared = std::max(largestIn(0, static_cast<std::size_t>(lobeBegin)),
                                          largestIn(static_cast<std::size_t>(lobeEnd), count));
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
