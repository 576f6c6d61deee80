#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace quorvel {

// Cross-correlates a capture with a reference over every lag at which the
// reference fits: out[k] = Σ_j capture[k + j] × reference[j], k = 0 … n − m.
//
// Computed by double-precision FFTs (FFTW): a float transform's rounding
// scales with the whole capture's energy and would give quiet stretches
// spurious scores. Plans are FFTW_ESTIMATE (FFTW_MEASURE times its choice,
// so results could differ between runs) and are kept, per transform size
// with the reference's spectrum, for the next capture of that size: after
// the first call of a size and reference, a call allocates nothing.
//
// Threads: one thread at a time per correlator; making and destroying plans
// takes the process's one FFTW planner lock, so correlators on different
// threads may run side by side.
class CrossCorrelator {
public:
    // How many sizes and references are kept; the least recently used goes.
    static constexpr std::size_t kKeptPlans = 4;

    CrossCorrelator();
    ~CrossCorrelator();
    CrossCorrelator(const CrossCorrelator&) = delete;
    CrossCorrelator& operator=(const CrossCorrelator&) = delete;

    // Fills `out` with the n − m + 1 lags (resized; its capacity is reused).
    // Needs 1 ≤ m ≤ n.
    void correlate(std::span<const float> capture, std::span<const float> reference,
                   std::vector<double>& out);
    // The same lags where the transform left them, without a copy: valid
    // until the next call.
    std::span<const double> correlate(std::span<const float> capture,
                                      std::span<const float> reference);

    // The transform size used for a capture of n samples: the least product
    // of 2, 3, 5 and 7 not below n.
    static std::size_t transformSize(std::size_t n);

private:
    struct Plan;
    Plan& planFor(std::size_t size, std::span<const float> reference);

    std::vector<std::unique_ptr<Plan>> plans_;  // most recently used first
};

// The same sums by direct, fixed-order accumulation in double: the oracle the
// FFT is checked against, and the exact re-scoring of near-best lags, where
// identical stretches must give identical sums.
namespace DirectCorrelation {
double dot(std::span<const float> a, std::span<const float> b);
double energy(std::span<const float> a);
}  // namespace DirectCorrelation

}  // namespace quorvel
