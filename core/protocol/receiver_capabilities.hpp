#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/input/remote_input_capabilities.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/protocol/quorvel_protocol_limits.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The operating system a receiver runs; it decides which session roles the
// receiver may take.
enum class DevicePlatform { macOS, iPadOS, iOS };
QUORVEL_ENUM_NAMES(DevicePlatform, "macOS", "iPadOS", "iOS");

// Hardware tier the video side reads when it picks stream settings.
enum class ReceiverCompatibilityTier { legacy, compatible, current };
QUORVEL_ENUM_NAMES(ReceiverCompatibilityTier, "legacy", "compatible", "current");

// What a receiver's display hardware and input can do, as the receiver
// reports it. Decoded values are unchecked until validateNativeDimensions and
// the descriptor's validate() have passed. Plain value; any thread.
struct ReceiverCapabilities {
    DevicePlatform platform = DevicePlatform::iOS;
    std::int64_t nativeWidth = 0;
    std::int64_t nativeHeight = 0;
    std::int64_t maximumRefreshRate = 0;
    // Longest stream side the receiver accepts; absent means no limit of its own.
    std::optional<std::int64_t> maximumStreamPixelDimension;
    std::optional<ReceiverCompatibilityTier> compatibilityTier;
    bool supportsHEVC = false;
    bool supportsHDR = false;
    bool supportsTouch = false;
    RemoteInputCapabilities remoteInputCapabilities;
    std::optional<std::uint16_t> roomAcousticMeasurementProtocolVersion;

    // Only an iPhone speaking version 1 of the room-measurement protocol can
    // measure a room.
    bool supportsRoomAcousticMeasurement() const {
        return platform == DevicePlatform::iOS && roomAcousticMeasurementProtocolVersion == 1;
    }

    // Throws ProtocolValidationError(invalidNativeDimensions).
    static void validateNativeDimensions(std::int64_t width, std::int64_t height);

    bool operator==(const ReceiverCapabilities&) const = default;
};

inline void ReceiverCapabilities::validateNativeDimensions(std::int64_t width,
                                                           std::int64_t height) {
    namespace limits = QuorvelProtocolLimits;
    auto inRange = [](std::int64_t value) {
        return value >= limits::minimumDisplayDimension && value <= limits::maximumDisplayDimension;
    };
    // Both sides are range-checked before the product is formed: the fields
    // arrive as unchecked 64-bit integers and their product could overflow.
    if (!inRange(width) || !inRange(height) || width * height > limits::maximumDisplayPixelCount) {
        throw ProtocolValidationError(ProtocolValidationErrorCase::invalidNativeDimensions);
    }
    double ratio = static_cast<double>(width) / static_cast<double>(height);
    if (!std::isfinite(ratio) || ratio < 0.25 || ratio > 4.0) {
        throw ProtocolValidationError(ProtocolValidationErrorCase::invalidNativeDimensions);
    }
}

QUORVEL_JSON_DECLARE(ReceiverCapabilities);

}  // namespace quorvel
