#pragma once

#include <cstdint>
#include <optional>

#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// What a dedicated reference iPhone reports about itself before it may serve
// as the camera of a display calibration or the microphone of a room
// measurement. Plain values; any thread.

namespace quorvel {

enum class ReferenceMicrophoneRouteKind {
    builtIn,
    wired,
    usb,
    bluetooth,
    airPlay,
    unknown,
};

QUORVEL_ENUM_NAMES(ReferenceMicrophoneRouteKind, "builtIn", "wired", "usb", "bluetooth", "airPlay",
                   "unknown");

// Which side of the phone the selected microphone faces.
enum class ReferenceMicrophoneOrientation {
    front,
    back,
    top,
    bottom,
    left,
    right,
    unspecified,
};

QUORVEL_ENUM_NAMES(ReferenceMicrophoneOrientation, "front", "back", "top", "bottom", "left",
                   "right", "unspecified");

// The input route the phone has selected to measure with.
struct ReferenceMicrophoneProfile {
    static constexpr double minimumSampleRate = 44'100;
    static constexpr double maximumSampleRate = 192'000;
    static constexpr std::int64_t minimumChannelCount = 1;
    static constexpr std::int64_t maximumChannelCount = 8;

    ReferenceMicrophoneRouteKind routeKind = ReferenceMicrophoneRouteKind::builtIn;
    std::optional<std::uint32_t> dataSourceIdentifier;
    ReferenceMicrophoneOrientation orientation = ReferenceMicrophoneOrientation::unspecified;
    double sampleRate = 0;
    std::int64_t channelCount = 0;
    bool selectedDataSourceConfirmed = false;
    Uuid routeRevision;

    // Whether a room measurement may record with this route: the built-in
    // microphone at a usable rate and channel count, a named data source only
    // once it is confirmed active, and a route revision that is set.
    bool isValid() const;

    bool operator==(const ReferenceMicrophoneProfile&) const = default;
};

struct ReferenceCalibrationSensorReadiness {
    DeviceID receiverID;
    bool supportsRearCamera = false;
    bool cameraPermissionGranted = false;
    bool microphonePermissionGranted = false;
    Uuid cameraConfigurationRevision;
    ReferenceMicrophoneProfile microphoneProfile;

    // Whether the phone may serve as reference camera and microphone. Says
    // nothing about who sent it: the sender check belongs to the protocol.
    bool isReady() const;

    bool operator==(const ReferenceCalibrationSensorReadiness&) const = default;
};

QUORVEL_JSON_DECLARE(ReferenceMicrophoneProfile);
QUORVEL_JSON_DECLARE(ReferenceCalibrationSensorReadiness);

}  // namespace quorvel
