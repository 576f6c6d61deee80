#pragma once

#include <cstdint>

#include "core/protocol/receiver_capabilities.hpp"

namespace quorvel {

// What a receiver's panel, refresh rate, hardware HEVC decoding and memory
// allow it to be sent. The receiver derives it and reports the tier and the
// dimension in its capabilities. Plain value; any thread.
struct ReceiverHardwareProfile {
    ReceiverCompatibilityTier tier = ReceiverCompatibilityTier::legacy;
    std::int64_t maximumStreamPixelDimension = 0;
    std::int64_t maximumRefreshRate = 0;
    bool supportsHardwareHEVC = false;

    static ReceiverHardwareProfile mobile(std::int64_t nativeWidth, std::int64_t nativeHeight,
                                          std::int64_t hardwareMaximumRefreshRate,
                                          bool supportsHardwareHEVC,
                                          std::uint64_t physicalMemoryBytes);

    bool operator==(const ReceiverHardwareProfile&) const = default;
};

// The hardware profile plus what the receiver's operating system lets its
// interface offer. Plain value; any thread.
struct ReceiverCompatibilityProfile {
    ReceiverHardwareProfile hardware;
    bool usesReducedInterface = false;
    bool permitsAdvancedCalibration = false;
    bool permitsRemoteInput = false;

    ReceiverCompatibilityTier tier() const { return hardware.tier; }
    std::int64_t maximumStreamPixelDimension() const {
        return hardware.maximumStreamPixelDimension;
    }
    std::int64_t maximumRefreshRate() const { return hardware.maximumRefreshRate; }

    static ReceiverCompatibilityProfile mobile(int operatingSystemMajorVersion,
                                               std::int64_t nativeWidth, std::int64_t nativeHeight,
                                               std::int64_t hardwareMaximumRefreshRate,
                                               bool supportsHardwareHEVC,
                                               std::uint64_t physicalMemoryBytes);

    bool operator==(const ReceiverCompatibilityProfile&) const = default;
};

// A receiver's video limits as the host keeps them with its display row.
// Plain value; any thread.
struct ReceiverHardwareNegotiationSummary {
    std::int64_t nativeWidth = 0;
    std::int64_t nativeHeight = 0;
    std::int64_t maximumStreamPixelDimension = 0;
    std::int64_t maximumRefreshRate = 0;
    bool supportsHEVC = false;
    std::optional<ReceiverCompatibilityTier> tier;

    ReceiverHardwareNegotiationSummary() = default;
    explicit ReceiverHardwareNegotiationSummary(const ReceiverCapabilities& capabilities);

    bool operator==(const ReceiverHardwareNegotiationSummary&) const = default;
};

}  // namespace quorvel
