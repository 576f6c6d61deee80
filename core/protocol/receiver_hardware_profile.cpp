/*
 * Derives what a mobile receiver can be sent from its panel, refresh rate, HEVC decoding and
 * memory, and condenses reported capabilities into the limits the host keeps. The hardware profile
 * picks a tier, which sets the ceilings for stream size and rate; the compatibility profile wraps
 * it and adds interface permissions that depend on the system version alone.
 */
#include "core/protocol/receiver_hardware_profile.hpp"

#include <algorithm>

namespace quorvel {

namespace {

constexpr std::uint64_t kGibibyte = 1'073'741'824;

}  // namespace

ReceiverHardwareProfile ReceiverHardwareProfile::mobile(std::int64_t nativeWidth,
                                                        std::int64_t nativeHeight,
                                                        std::int64_t hardwareMaximumRefreshRate,
                                                        bool supportsHardwareHEVC,
                                                        std::uint64_t physicalMemoryBytes) {
    // The floors of 320 and 24 equal the protocol's minimums, so a zero or negative reading still
    // yields values within the protocol's bounds.
    const std::int64_t dimension = std::max<std::int64_t>(std::max(nativeWidth, nativeHeight), 320);
    const std::int64_t rate = std::max<std::int64_t>(hardwareMaximumRefreshRate, 24);
    ReceiverHardwareProfile profile;
    profile.supportsHardwareHEVC = supportsHardwareHEVC;
    // Tiers are tried from the highest down, and each ceiling only lowers the device's own value.
    // A 2388 x 1668 panel at 120 Hz with HEVC keeps 2388 and 120 with 4 GiB, but gets 2048 and 60
    // with 3 GiB.
    if (supportsHardwareHEVC && physicalMemoryBytes >= 4 * kGibibyte) {
        profile.tier = ReceiverCompatibilityTier::current;
        profile.maximumStreamPixelDimension = std::min<std::int64_t>(dimension, 8192);
        profile.maximumRefreshRate = std::min<std::int64_t>(rate, 240);
    } else if (supportsHardwareHEVC && physicalMemoryBytes >= 3 * kGibibyte) {
        profile.tier = ReceiverCompatibilityTier::compatible;
        profile.maximumStreamPixelDimension = std::min<std::int64_t>(dimension, 2048);
        profile.maximumRefreshRate = std::min<std::int64_t>(rate, 60);
    } else {
        // Also reached without hardware HEVC, however much memory there is.
        profile.tier = ReceiverCompatibilityTier::legacy;
        profile.maximumStreamPixelDimension = std::min<std::int64_t>(dimension, 1600);
        profile.maximumRefreshRate = std::min<std::int64_t>(rate, 30);
    }
    return profile;
}

ReceiverCompatibilityProfile ReceiverCompatibilityProfile::mobile(
    int operatingSystemMajorVersion, std::int64_t nativeWidth, std::int64_t nativeHeight,
    std::int64_t hardwareMaximumRefreshRate, bool supportsHardwareHEVC,
    std::uint64_t physicalMemoryBytes) {
    const bool current = operatingSystemMajorVersion >= 18;
    // The values fill the struct in declaration order: reduced interface, advanced calibration,
    // remote input. Version 17 gives true, false, false; version 18 gives the reverse.
    return {ReceiverHardwareProfile::mobile(nativeWidth, nativeHeight, hardwareMaximumRefreshRate,
                                            supportsHardwareHEVC, physicalMemoryBytes),
            !current, current, current};
}

ReceiverHardwareNegotiationSummary::ReceiverHardwareNegotiationSummary(
    const ReceiverCapabilities& capabilities)
    : nativeWidth(capabilities.nativeWidth),
      nativeHeight(capabilities.nativeHeight),
      maximumStreamPixelDimension(std::max(capabilities.nativeWidth, capabilities.nativeHeight)),
      maximumRefreshRate(capabilities.maximumRefreshRate),
      supportsHEVC(capabilities.supportsHEVC),
      tier(capabilities.compatibilityTier) {
    // The longest panel side is the default limit, and a reported limit can only lower it: 2388
    // with a reported 2048 gives 2048, while a missing one leaves 2388.
    if (capabilities.maximumStreamPixelDimension) {
        maximumStreamPixelDimension =
            std::min(maximumStreamPixelDimension, *capabilities.maximumStreamPixelDimension);
    }
}

}  // namespace quorvel
