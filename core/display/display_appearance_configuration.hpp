#pragma once

#include <cstdint>
#include <optional>

#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The colour and brightness adjustment the host asks one display receiver to
// apply to its picture. Ranges are the protocol check's business, not the
// type's. Plain value; any thread.
struct DisplayAppearanceConfiguration {
    DeviceID receiverID;
    double brightness = 0.0;
    double contrast = 1.0;
    double saturation = 1.0;
    std::int64_t whitePointKelvin = 6500;
    // Absent: the receiver keeps its own panel brightness.
    std::optional<double> panelBrightness;

    // Leaves the receiver's picture as it is.
    static DisplayAppearanceConfiguration neutral(DeviceID receiverID) {
        DisplayAppearanceConfiguration value;
        value.receiverID = receiverID;
        return value;
    }

    bool operator==(const DisplayAppearanceConfiguration&) const = default;
};

QUORVEL_JSON_DECLARE(DisplayAppearanceConfiguration);

}  // namespace quorvel
