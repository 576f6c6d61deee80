/*
 * Chooses the mode and bitrate a stream starts with, and decides whether a new receiver
 * description calls for a rebuild. Nothing is stored between calls: mode choice, bitrate and the
 * rebuild test all draw on the one table in limits(), so changing a row there shifts all three
 * together.
 */
#include "app/model/video/video_stream_policy.hpp"

#include <algorithm>
#include <limits>

namespace quorvel::VideoStreamPolicy {

StreamQualityLimits limits(StreamQualityProfile profile) {
    switch (profile) {
        case StreamQualityProfile::lowLatency:
            return {1600, 60, 10'000'000, 12};
        case StreamQualityProfile::balanced:
            return {2560, 60, 20'000'000, 12};
        case StreamQualityProfile::quality:
            return {3840, 120, 40'000'000, 8};
        case StreamQualityProfile::automatic:
            break;
    }
    // Reached by automatic and by a value outside the enum: wide mode bounds, but the same bitrate
    // cap as quality.
    return {8192, 240, 40'000'000, 12};
}

std::optional<DisplayMode> chooseMode(const ReceiverCapabilities& capabilities,
                                      StreamQualityProfile profile,
                                      const std::optional<DisplayMode>& selected) {
    const DisplayModeCatalog catalog(capabilities, limits(profile).profileLimit());
    if (selected) {
        for (const auto& option : catalog.options) {
            if (option.mode == *selected) return option.mode;
        }
    }
    return catalog.recommendedMode();
}

std::int64_t targetBitrate(const DisplayMode& mode, StreamQualityProfile profile) {
    const StreamQualityLimits limit = limits(profile);
    std::int64_t pixels = 0;
    // A negative size or an overflowing area yields the floor, whereas an overflow once the
    // refresh rate is multiplied in yields the profile's cap.
    if (mode.pixelWidth < 0 || mode.pixelHeight < 0 ||
        __builtin_mul_overflow(mode.pixelWidth, mode.pixelHeight, &pixels)) {
        return kStartBitrateFloor;
    }
    std::int64_t product = 0;
    if (mode.refreshRate < 0 || __builtin_mul_overflow(pixels, mode.refreshRate, &product)) {
        return limit.bitrateCap;
    }
    // For 2560×1440 at 60 Hz under balanced, 221,184,000 / 12 gives 18,432,000, just below the
    // cap; 3840×2160 at 60 Hz under quality gives 62,208,000 and is cut to 40,000,000.
    const std::int64_t raw = product / limit.bitrateDivisor;
    if (raw < kStartBitrateFloor) return kStartBitrateFloor;
    return std::min(raw, limit.bitrateCap);
}

bool descriptorChangesStream(const std::optional<ReceiverDescriptor>& previous,
                             const ReceiverDescriptor& next, StreamQualityProfile profile,
                             const std::optional<DisplayMode>& selectedMode,
                             const std::optional<DisplayMode>& currentMode) {
    if (!previous) return false;
    const ReceiverCapabilities& before = previous->capabilities;
    const ReceiverCapabilities& after = next.capabilities;
    if (before.nativeWidth != after.nativeWidth || before.nativeHeight != after.nativeHeight) {
        return true;
    }
    const std::optional<DisplayMode> candidate = chooseMode(after, profile, selectedMode);
    // Without a current mode this test is skipped; with one, a catalog that offers nothing counts
    // as a change.
    if (currentMode && (!candidate || !(*candidate == *currentMode))) return true;
    if (profile == StreamQualityProfile::quality && before.supportsHDR != after.supportsHDR) {
        return true;
    }
    return before.supportsHEVC != after.supportsHEVC;
}

}  // namespace quorvel::VideoStreamPolicy
