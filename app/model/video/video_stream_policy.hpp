#pragma once

#include <cstdint>
#include <optional>

#include "app/model/host_summary_types.hpp"
#include "core/display/display_mode.hpp"
#include "core/layout/display_mode_catalog.hpp"
#include "core/protocol/receiver_descriptor.hpp"

namespace quorvel {

// The limits a stream quality profile puts on the mode and the bitrate.
struct StreamQualityLimits {
    std::int64_t maximumPixelDimension = 0;
    std::int64_t maximumRefreshRate = 0;
    std::int64_t bitrateCap = 0;  // bit/s
    std::int64_t bitrateDivisor = 12;

    DisplayModeProfileLimit profileLimit() const {
        return {maximumPixelDimension, maximumRefreshRate};
    }
};

// The pure choices of a stream start. Any thread.
namespace VideoStreamPolicy {

inline constexpr std::uint32_t kPixelsPerInch = 220;
inline constexpr std::int64_t kStartBitrateFloor = 4'000'000;
inline constexpr std::int64_t kAdaptationBitrateFloor = 2'000'000;
inline constexpr std::int64_t kAdaptationMinimumFramesPerSecond = 24;
inline constexpr std::int64_t kStartupGraceSamples = 5;
inline constexpr std::int64_t kThermalGateLimit = 15;
inline constexpr std::int64_t kSenderInitialBitrate = 20'000'000;

StreamQualityLimits limits(StreamQualityProfile profile);

// The saved mode when the catalog still offers it exactly, else the
// catalog's recommended one (none when it offers nothing).
std::optional<DisplayMode> chooseMode(const ReceiverCapabilities& capabilities,
                                      StreamQualityProfile profile,
                                      const std::optional<DisplayMode>& selected);

// pixels × refresh rate ÷ the profile's divisor, at least 4 Mbit/s and at
// most the profile's cap; overflow saturates the same way.
std::int64_t targetBitrate(const DisplayMode& mode, StreamQualityProfile profile);

// Whether a new description must rebuild the running stream. `currentMode`
// is the mode of the receiver's display row, else of its known-good settings.
bool descriptorChangesStream(const std::optional<ReceiverDescriptor>& previous,
                             const ReceiverDescriptor& next, StreamQualityProfile profile,
                             const std::optional<DisplayMode>& selectedMode,
                             const std::optional<DisplayMode>& currentMode);

}  // namespace VideoStreamPolicy

}  // namespace quorvel
