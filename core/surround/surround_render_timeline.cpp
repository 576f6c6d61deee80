#include "core/surround/surround_render_timeline.hpp"

#include <cmath>

namespace quorvel {

std::optional<std::uint64_t> SurroundRenderTimeline::startTimeNanoseconds(
    std::uint64_t presentationTimeNanoseconds, std::int64_t frameOffset, double sampleRateHz) {
    if (presentationTimeNanoseconds == 0 || frameOffset < 0 || !std::isfinite(sampleRateHz) ||
        sampleRateHz <= 0.0) {
        return std::nullopt;
    }
    const double duration = static_cast<double>(frameOffset) / sampleRateHz * 1'000'000'000.0;
    if (!std::isfinite(duration) || duration > static_cast<double>(presentationTimeNanoseconds)) {
        return std::nullopt;
    }
    const double rounded = std::round(duration);
    // The comparison in doubles may let a value just past the time through
    // (the time itself rounds on conversion); the integer test is exact.
    constexpr double twoTo64 = 18446744073709551616.0;
    if (rounded >= twoTo64) return std::nullopt;
    const auto step = static_cast<std::uint64_t>(rounded);
    if (step > presentationTimeNanoseconds) return std::nullopt;
    return presentationTimeNanoseconds - step;
}

}  // namespace quorvel
