#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quorvel {

// Shapes a stretch of sound by one gain per frequency range without moving
// any of it in time: every bin of its spectrum is scaled by a real gain, so
// the filter has zero phase. Its response before and after the stretch
// (a zero-phase filter rings both ways) is kept in `margin` samples on each
// side, so the result has `margin` + n + `margin` samples and its sample
// `margin` lines up with input sample 0. Frequencies no range covers pass
// unchanged.
//
// Computed with double-precision FFTs (FFTW), planned per call under the
// process's planner lock; any thread.
namespace BandGainFilter {

// Frequencies from `lowerHz` up to, not including, `upperHz` are scaled by
// `gain` (an amplitude factor). Ranges should not overlap; where they do the
// later one holds.
struct Range {
    double lowerHz = 0;
    double upperHz = 0;
    double gain = 1;
};

std::vector<float> apply(std::span<const float> samples, double sampleRate,
                         std::span<const Range> ranges, std::size_t margin);

}  // namespace BandGainFilter

}  // namespace quorvel
