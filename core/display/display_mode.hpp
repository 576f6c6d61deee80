#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include "core/support/json_fwd.hpp"

namespace quorvel {

// One pixel mode of a display: the mode of a receiver's virtual display, of a
// stream and of a calibration surface. A plain value, safe on any thread.
// Its check is validate(const DisplayMode&) of the protocol's display payload
// validation.
struct DisplayMode {
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double logicalScale = 0.0;  // pixels per point
    std::int64_t refreshRate = 0;

    // The size in points, or 0 when the mode has no usable logical size.
    std::int64_t logicalWidth() const { return logicalExtent(pixelWidth); }
    std::int64_t logicalHeight() const { return logicalExtent(pixelHeight); }

    // Doubles compare numerically: 0.0 equals -0.0 and NaN equals nothing.
    bool operator==(const DisplayMode&) const = default;

private:
    std::int64_t logicalExtent(std::int64_t pixels) const {
        if (pixels < 1) return 0;
        if (!std::isfinite(logicalScale) || !(logicalScale > 0.0)) return 0;
        double q = std::round(static_cast<double>(pixels) / logicalScale);
        if (!std::isfinite(q) || !(q > 0.0) || !(q < 9223372036854775808.0)) return 0;
        return static_cast<std::int64_t>(q);
    }
};

QUORVEL_JSON_DECLARE(DisplayMode);

}  // namespace quorvel

template <>
struct std::hash<quorvel::DisplayMode> {
    std::size_t operator()(const quorvel::DisplayMode& mode) const noexcept {
        // -0.0 equals 0.0, so it must hash alike.
        double scale = mode.logicalScale == 0.0 ? 0.0 : mode.logicalScale;
        std::size_t seed = 0;
        auto combine = [&seed](std::uint64_t value) {
            seed ^= std::hash<std::uint64_t>{}(value) + 0x9E3779B97F4A7C15ull + (seed << 6) +
                    (seed >> 2);
        };
        combine(static_cast<std::uint64_t>(mode.pixelWidth));
        combine(static_cast<std::uint64_t>(mode.pixelHeight));
        combine(std::bit_cast<std::uint64_t>(scale));
        combine(static_cast<std::uint64_t>(mode.refreshRate));
        return seed;
    }
};
