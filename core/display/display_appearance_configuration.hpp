#pragma once

#include <cstdint>
#include <optional>

#include "core/support/device_id.hpp"
#include "core/support/json_coding.hpp"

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

inline void to_json(Json& j, const DisplayAppearanceConfiguration& value) {
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "brightness", value.brightness);
    json::put(j, "contrast", value.contrast);
    json::put(j, "saturation", value.saturation);
    json::put(j, "whitePointKelvin", value.whitePointKelvin);
    json::put(j, "panelBrightness", value.panelBrightness);
}

inline void from_json(const Json& j, DisplayAppearanceConfiguration& value) {
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "brightness", value.brightness);
    json::get(j, "contrast", value.contrast);
    json::get(j, "saturation", value.saturation);
    json::get(j, "whitePointKelvin", value.whitePointKelvin);
    json::get(j, "panelBrightness", value.panelBrightness);
}

}  // namespace quorvel
