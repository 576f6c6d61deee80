/*
 * Correlates through the frequency domain: a capture is transformed, multiplied by the reference's
 * prepared spectrum and transformed back, which leaves the lags at the start of the plan's time
 * buffer. planFor supplies the plan, from a short list ordered by use or newly built. The buffers
 * belong to the plan, so the returned span points into it and the vector overload copies from
 * there. The direct sums at the end use no plan.
 */
#include "core/signal/cross_correlator.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <new>

#include "core/signal/fftw_planner_lock.hpp"

namespace quorvel {

namespace {

template <class T>
struct FftwFree {
    void operator()(T* p) const { fftw_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T, FftwFree<T>>;

}  // namespace

// One transform size bound to one reference. Both FFTW plans are tied to `time` and `spectrum`, so
// each correlation overwrites those two, while `referenceSpectrum` stays as the constructor left
// it.
struct CrossCorrelator::Plan {
    std::size_t size = 0;
    std::vector<float> reference;
    FftwBuffer<double> time;
    FftwBuffer<fftw_complex> spectrum;
    // conj(FFT(reference)) ÷ size: the product with a capture's spectrum
    // transforms back to the correlation itself.
    FftwBuffer<fftw_complex> referenceSpectrum;
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;

    Plan(std::size_t n, std::span<const float> samples)
        : size(n), reference(samples.begin(), samples.end()) {
        const std::size_t bins = n / 2 + 1;
        time.reset(fftw_alloc_real(n));
        spectrum.reset(fftw_alloc_complex(bins));
        referenceSpectrum.reset(fftw_alloc_complex(bins));
        if (!time || !spectrum || !referenceSpectrum) throw std::bad_alloc();
        {
            std::lock_guard lock(fftwPlannerLock());
            const int length = static_cast<int>(n);
            forward = fftw_plan_dft_r2c_1d(length, time.get(), spectrum.get(), FFTW_ESTIMATE);
            inverse = fftw_plan_dft_c2r_1d(length, spectrum.get(), time.get(), FFTW_ESTIMATE);
        }
        // The destructor does not run when a constructor throws, so a plan that was made is
        // destroyed here. The planner lock is free again by now, as destroyPlans takes it; the
        // buffers free themselves.
        if (!forward || !inverse) {
            destroyPlans();
            throw std::bad_alloc();
        }
        std::fill_n(time.get(), n, 0.0);
        std::copy(samples.begin(), samples.end(), time.get());
        fftw_execute(forward);
        const double scale = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < bins; ++i) {
            referenceSpectrum.get()[i][0] = spectrum.get()[i][0] * scale;
            referenceSpectrum.get()[i][1] = -spectrum.get()[i][1] * scale;
        }
    }
    ~Plan() { destroyPlans(); }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    // Compares the samples byte by byte, not by address, so a caller may pass the same reference
    // from another buffer. 0.0 against -0.0 counts as different and merely leads to another plan.
    bool holds(std::size_t n, std::span<const float> samples) const {
        return size == n && reference.size() == samples.size() &&
               std::memcmp(reference.data(), samples.data(), samples.size() * sizeof(float)) == 0;
    }

private:
    void destroyPlans() {
        std::lock_guard lock(fftwPlannerLock());
        if (forward) fftw_destroy_plan(forward);
        if (inverse) fftw_destroy_plan(inverse);
        forward = inverse = nullptr;
    }
};

CrossCorrelator::CrossCorrelator() = default;
CrossCorrelator::~CrossCorrelator() = default;

// Tries each candidate upwards and divides out the four factors; it qualifies when 1 is left. For
// 11 the rest stays 11, then 12 reduces to 1, so 12 is returned; 0 gives 1.
std::size_t CrossCorrelator::transformSize(std::size_t n) {
    for (std::size_t candidate = std::max<std::size_t>(n, 1);; ++candidate) {
        std::size_t rest = candidate;
        for (std::size_t factor : {2, 3, 5, 7}) {
            while (rest % factor == 0) rest /= factor;
        }
        if (rest == 1) return candidate;
    }
}

CrossCorrelator::Plan& CrossCorrelator::planFor(std::size_t size,
                                                std::span<const float> reference) {
    auto found = std::find_if(plans_.begin(), plans_.end(),
                              [&](const auto& plan) { return plan->holds(size, reference); });
    if (found != plans_.end()) {
        // Moves the match to the front and shifts those before it back by one: A B C with C found
        // becomes C A B.
        std::rotate(plans_.begin(), found, found + 1);
        return *plans_.front();
    }
    // Built before the eviction, so a failed allocation leaves the kept plans as they were.
    auto plan = std::make_unique<Plan>(size, reference);
    if (plans_.size() == kKeptPlans) plans_.pop_back();
    plans_.insert(plans_.begin(), std::move(plan));
    return *plans_.front();
}

void CrossCorrelator::correlate(std::span<const float> capture, std::span<const float> reference,
                                std::vector<double>& out) {
    const std::span<const double> lags = correlate(capture, reference);
    out.assign(lags.begin(), lags.end());
}

std::span<const double> CrossCorrelator::correlate(std::span<const float> capture,
                                                   std::span<const float> reference) {
    assert(!reference.empty() && reference.size() <= capture.size());
    const std::size_t n = capture.size();
    const std::size_t lags = n - reference.size() + 1;
    // A size of n is enough: with 10 samples and a reference of 4, the last lag, 6, ends at sample
    // 9. Only lags from 7 on would wrap round to the start, and the 7 lags returned leave them
    // out.
    Plan& plan = planFor(transformSize(n), reference);
    double* time = plan.time.get();
    std::copy(capture.begin(), capture.end(), time);
    std::fill(time + n, time + plan.size, 0.0);
    fftw_execute(plan.forward);
    const std::size_t bins = plan.size / 2 + 1;
    fftw_complex* spectrum = plan.spectrum.get();
    const fftw_complex* weights = plan.referenceSpectrum.get();
    // Written out: std::complex's product checks for infinities bin by bin.
    for (std::size_t i = 0; i < bins; ++i) {
        const double re = spectrum[i][0] * weights[i][0] - spectrum[i][1] * weights[i][1];
        const double im = spectrum[i][0] * weights[i][1] + spectrum[i][1] * weights[i][0];
        spectrum[i][0] = re;
        spectrum[i][1] = im;
    }
    fftw_execute(plan.inverse);
    return {time, lags};
}

namespace DirectCorrelation {

double dot(std::span<const float> a, std::span<const float> b) {
    assert(a.size() == b.size());
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The product of two floats is exact in a double, so only the additions round.
        sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    }
    return sum;
}

double energy(std::span<const float> a) {
    double sum = 0;
    for (float sample : a) sum += static_cast<double>(sample) * static_cast<double>(sample);
    return sum;
}

}  // namespace DirectCorrelation

}  // namespace quorvel
