#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/display/display_mode.hpp"
#include "core/protocol/receiver_capabilities.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

enum class DisplayModePreset { native, recommended, largerText };
QUORVEL_ENUM_NAMES(DisplayModePreset, "native", "recommended", "largerText");

// One display mode the host offers a receiver, with the preset it came from.
// Its identity is its mode.
struct DisplayModeOption {
    DisplayModePreset preset = DisplayModePreset::native;
    DisplayMode mode;

    const DisplayMode& id() const { return mode; }

    bool operator==(const DisplayModeOption&) const = default;
};

// The caps of a stream quality profile on the modes offered.
struct DisplayModeProfileLimit {
    std::int64_t maximumPixelDimension = 0;  // the largest long edge, pixels
    std::int64_t maximumRefreshRate = 0;     // Hz

    bool operator==(const DisplayModeProfileLimit&) const = default;
};

// The display modes a receiver's virtual display may use under a quality
// profile: the native resolution, a recommended size and a larger-text size,
// each at up to three refresh rates. Only the logical scales 1.0 and 2.0 are
// ever offered. Sizes follow the double arithmetic exactly (a 490-pixel target
// on a 517-pixel edge gives 488, not 490): saved modes are matched against
// these field by field. Pure value computation; any thread.
struct DisplayModeCatalog {
    std::vector<DisplayModeOption> options;

    DisplayModeCatalog() = default;
    DisplayModeCatalog(const ReceiverCapabilities& capabilities,
                       const DisplayModeProfileLimit& profileLimit)
        : options(makeOptions(capabilities, profileLimit)) {}

    // The options in order: presets native, recommended, largerText, each at
    // its rates from the highest; empty when the receiver or the limits are
    // out of range.
    static std::vector<DisplayModeOption> makeOptions(const ReceiverCapabilities& capabilities,
                                                      const DisplayModeProfileLimit& profileLimit);

    // The first recommended option's mode, else the first option's, else none.
    std::optional<DisplayMode> recommendedMode() const;

    bool operator==(const DisplayModeCatalog&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::DisplayModeOption> {
    std::size_t operator()(const quorvel::DisplayModeOption& option) const noexcept {
        const std::size_t mode = std::hash<quorvel::DisplayMode>{}(option.mode);
        return mode ^ (static_cast<std::size_t>(option.preset) + 0x9E3779B97F4A7C15ull +
                       (mode << 6) + (mode >> 2));
    }
};
