/*
 * Filters a sound in the frequency domain: the padded samples go through a forward FFT, each bin
 * is scaled by the gain for its frequency, and an inverse FFT writes back into the same buffer,
 * from which the result is cut. Buffers and plans belong to the single call. Planning and plan
 * destruction hold the shared planner lock, while the transforms run outside it.
 */
#include "core/signal/band_gain_filter.hpp"

#include <fftw3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "core/signal/cross_correlator.hpp"
#include "core/signal/fftw_planner_lock.hpp"

namespace quorvel::BandGainFilter {

namespace {

template <class T>
struct FftwFree {
    void operator()(T* p) const { fftw_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T, FftwFree<T>>;

struct Plans {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    // Takes the planner lock itself, so it must not run while its owner holds that lock: the
    // planning block in `apply` closes before the null check that may throw.
    ~Plans() {
        std::lock_guard lock(fftwPlannerLock());
        if (forward) fftw_destroy_plan(forward);
        if (inverse) fftw_destroy_plan(inverse);
    }
};

}  // namespace

std::vector<float> apply(std::span<const float> samples, double sampleRate,
                         std::span<const Range> ranges, std::size_t margin) {
    const std::size_t length = samples.size() + 2 * margin;
    if (samples.empty()) return std::vector<float>(length, 0.0f);
    // Zero padding on both sides: what rings out past either end stays in
    // the margins instead of wrapping onto the other end.
    const std::size_t size = CrossCorrelator::transformSize(length + 2 * margin);
    const std::size_t bins = size / 2 + 1;
    FftwBuffer<double> time(fftw_alloc_real(size));
    FftwBuffer<fftw_complex> spectrum(fftw_alloc_complex(bins));
    if (!time || !spectrum) throw std::bad_alloc();
    // Declared after the buffers, so the plans are destroyed before the memory they point at.
    Plans plans;
    {
        std::lock_guard lock(fftwPlannerLock());
        const int n = static_cast<int>(size);
        plans.forward = fftw_plan_dft_r2c_1d(n, time.get(), spectrum.get(), FFTW_ESTIMATE);
        plans.inverse = fftw_plan_dft_c2r_1d(n, spectrum.get(), time.get(), FFTW_ESTIMATE);
    }
    if (!plans.forward || !plans.inverse) throw std::bad_alloc();

    double* t = time.get();
    std::fill_n(t, size, 0.0);
    // With 100 samples and a margin of 10 the size is 140: the input fills 20...119 and the result
    // is read from 10...129, so its sample 10 is input sample 0.
    const std::size_t first = 2 * margin;
    std::copy(samples.begin(), samples.end(), t + first);
    fftw_execute(plans.forward);
    const double binHz = sampleRate / static_cast<double>(size);
    // FFTW does not normalise: a forward and an inverse transform together multiply by the size.
    const double scale = 1.0 / static_cast<double>(size);
    for (std::size_t i = 0; i < bins; ++i) {
        const double hz = static_cast<double>(i) * binHz;
        double gain = 1;
        for (const auto& range : ranges) {
            if (hz >= range.lowerHz && hz < range.upperHz) gain = range.gain;
        }
        spectrum.get()[i][0] *= gain * scale;
        spectrum.get()[i][1] *= gain * scale;
    }
    fftw_execute(plans.inverse);
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<float>(t[first - margin + i]);
    return out;
}

}  // namespace quorvel::BandGainFilter
