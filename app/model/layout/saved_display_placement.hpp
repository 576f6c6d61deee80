#pragma once

#include <cstdint>
#include <optional>

#include "core/display/display_layout.hpp"
#include "core/protocol/speaker_identification_display_placement_policy.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// Where a receiver's display was last placed, as its saved layout keeps it.
struct SavedDisplayPlacement {
    DisplayEdge edge = DisplayEdge::right;
    std::int64_t offsetX = 0;
    std::int64_t offsetY = 0;
    std::optional<std::int64_t> layoutOrder;
    std::optional<DeviceID> anchorID;
    // Kept only while the computer's main display is the one it was
    // calibrated against.
    std::optional<DisplayPoint> calibratedOrigin;
    SpeakerDisplayPlacementProtection placementProtection =
        SpeakerDisplayPlacementProtection::automatic;

    bool operator==(const SavedDisplayPlacement&) const = default;
};

}  // namespace quorvel
