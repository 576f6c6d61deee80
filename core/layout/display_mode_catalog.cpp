/*
 * Turns a receiver's capabilities and a profile's limits into an ordered, duplicate-free list of
 * display modes. makeOptions() first refuses input out of range, then settles the long edge and
 * the refresh rates, picks three preset sizes by platform, and filters each size and rate
 * combination. recommendedMode() relies on the resulting order when it searches the list.
 */
#include "core/layout/display_mode_catalog.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {
namespace {

constexpr std::int64_t kMinimumEdge = 320;
constexpr std::int64_t kMaximumEdge = 8192;
// Equals 8192 × 4096, so a surface at the edge limit on both sides is refused.
constexpr std::int64_t kMaximumPixelCount = 33'554'432;
constexpr std::int64_t kMinimumRefreshRate = 24;
constexpr std::int64_t kMaximumRefreshRate = 240;

// The target is what the longer side aims for; rounding down to even pixels can leave the mode a
// little smaller.
struct PresetSpecification {
    DisplayModePreset preset;
    std::int64_t targetLongEdge;
    double logicalScale;
};

// 2 × floor(x / 2) for a positive finite x, else 0. Every caller passes at
// most a few times 8192, so the result converts exactly.
std::int64_t even(double x) {
    if (!std::isfinite(x) || !(x > 0.0)) return 0;
    return static_cast<std::int64_t>(2.0 * std::floor(x / 2.0));
}

// Turns the protocol's throwing check into a yes or no, so a refused mode drops out of the list
// without ending the build.
bool acceptedByProtocol(const DisplayMode& mode) {
    try {
        validate(mode);
        return true;
    } catch (const ProtocolValidationError&) {
        return false;
    }
}

}  // namespace

std::vector<DisplayModeOption> DisplayModeCatalog::makeOptions(
    const ReceiverCapabilities& capabilities, const DisplayModeProfileLimit& profileLimit) {
    const std::int64_t width = capabilities.nativeWidth;
    const std::int64_t height = capabilities.nativeHeight;
    auto edgeInRange = [](std::int64_t edge) {
        return edge >= kMinimumEdge && edge <= kMaximumEdge;
    };
    // Sides are bounded before the product, so it cannot overflow.
    if (!edgeInRange(width) || !edgeInRange(height) || width * height > kMaximumPixelCount) {
        return {};
    }
    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    if (!std::isfinite(aspect) || aspect < 0.25 || aspect > 4.0) return {};
    if (capabilities.maximumRefreshRate < kMinimumRefreshRate ||
        capabilities.maximumRefreshRate > kMaximumRefreshRate ||
        profileLimit.maximumPixelDimension < kMinimumEdge ||
        profileLimit.maximumRefreshRate < kMinimumRefreshRate) {
        return {};
    }

    const std::int64_t nativeLong = std::max(width, height);
    // A receiver that declares no stream cap is treated as allowing the maximum edge.
    const std::int64_t limit =
        std::min(capabilities.maximumStreamPixelDimension.value_or(kMaximumEdge),
                 profileLimit.maximumPixelDimension);
    const std::int64_t longEdge = std::min(limit, nativeLong);
    // The receiver's stream cap has no range check of its own; one below the minimum edge ends
    // here with no options.
    if (longEdge < kMinimumEdge) return {};

    const std::int64_t topRate =
        std::min(profileLimit.maximumRefreshRate, capabilities.maximumRefreshRate);
    // A top rate of 120 gives 120, 60 and 30; 60 gives 60 and 30; 30 or less stands alone. The
    // strict comparisons keep a rate from appearing twice.
    std::vector<std::int64_t> rates{topRate};
    if (topRate > 60) rates.push_back(60);
    if (topRate > 30) rates.push_back(30);

    std::array<PresetSpecification, 3> specifications{};
    if (capabilities.platform == DevicePlatform::macOS) {
        specifications = {{
            {DisplayModePreset::native, longEdge, 1.0},
            {DisplayModePreset::recommended, longEdge, 2.0},
            {DisplayModePreset::largerText, even(0.75 * static_cast<double>(longEdge)), 2.0},
        }};
    } else {
        // Half the native long edge at scale 1 reads like the device's own UI.
        const std::int64_t half = std::min(even(static_cast<double>(nativeLong) / 2.0), longEdge);
        // A native long edge of 2732 without a lower limit gives 2732 at scale 2, then 1366 at
        // scales 1 and 2.
        specifications = {{
            {DisplayModePreset::native, longEdge, 2.0},
            {DisplayModePreset::recommended, half, 1.0},
            {DisplayModePreset::largerText, half, 2.0},
        }};
    }

    std::vector<DisplayModeOption> options;
    for (const auto& specification : specifications) {
        if (specification.targetLongEdge < 1) continue;
        // Floating point on purpose: stored modes were made by this arithmetic.
        const double ratio = std::min(
            static_cast<double>(specification.targetLongEdge) / static_cast<double>(nativeLong),
            1.0);
        // Both sides take the same ratio before each is rounded down to even: 2732 × 2048 with a
        // target of 1366 has ratio 0.5 and gives 1366 × 1024.
        const std::int64_t pixelWidth = even(ratio * static_cast<double>(width));
        const std::int64_t pixelHeight = even(ratio * static_cast<double>(height));
        // A long, narrow surface can lose a preset here: 1920 × 600 halved is 960 × 300, whose
        // short side is under the minimum.
        if (pixelWidth < kMinimumEdge || pixelHeight < kMinimumEdge) continue;
        for (const std::int64_t rate : rates) {
            const DisplayMode mode{pixelWidth, pixelHeight, specification.logicalScale, rate};
            if (!acceptedByProtocol(mode) || std::max(pixelWidth, pixelHeight) > longEdge) {
                continue;
            }
            // Presets can meet when the limit is low. A native edge of 2732 limited to 1280 makes
            // both native and largerText 1280 at scale 2; the earlier preset keeps the mode.
            const bool known = std::any_of(options.begin(), options.end(),
                                           [&](const auto& option) { return option.mode == mode; });
            if (!known) options.push_back({specification.preset, mode});
        }
    }
    return options;
}

std::optional<DisplayMode> DisplayModeCatalog::recommendedMode() const {
    const auto recommended =
        std::find_if(options.begin(), options.end(), [](const DisplayModeOption& option) {
            return option.preset == DisplayModePreset::recommended;
        });
    // Rates run downwards, so this is the recommended size at its highest accepted rate. The
    // fallback below serves a list whose recommended sizes were all dropped.
    if (recommended != options.end()) return recommended->mode;
    if (options.empty()) return std::nullopt;
    return options.front().mode;
}

}  // namespace quorvel
