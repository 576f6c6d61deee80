/*
 * Checks a decoded receiver descriptor before its values are used, and lists its JSON fields.
 * validate() goes through name, panel size, refresh rate, stream limit, input and room measurement
 * in that order and stops at the first failure, so a descriptor with several bad values reports
 * just one.
 */
#include "core/protocol/receiver_descriptor.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

void ReceiverDescriptor::validate() const {
    namespace limits = QuorvelProtocolLimits;
    auto fail = [](ProtocolValidationErrorCase c) { throw ProtocolValidationError(c); };

    std::string trimmed = trimmingWhitespacesAndNewlines(name);
    // The limit counts UTF-8 bytes of the trimmed name: 42 precomposed Hangul syllables of three
    // bytes each make 126 and pass, 43 make 129 and fail.
    if (trimmed.empty() ||
        static_cast<std::int64_t>(trimmed.size()) > limits::maximumDeviceNameUTF8ByteCount) {
        fail(ProtocolValidationErrorCase::invalidDeviceName);
    }
    // The untrimmed name is checked: a trailing line feed is refused even
    // though trimming would hide it.
    if (containsControlCharacters(name)) fail(ProtocolValidationErrorCase::invalidDeviceName);

    ReceiverCapabilities::validateNativeDimensions(capabilities.nativeWidth,
                                                   capabilities.nativeHeight);

    if (capabilities.maximumRefreshRate < limits::minimumRefreshRate ||
        capabilities.maximumRefreshRate > limits::maximumRefreshRate) {
        fail(ProtocolValidationErrorCase::invalidRefreshRate);
    }

    if (auto dimension = capabilities.maximumStreamPixelDimension) {
        // The panel sides have already passed their check here, so the longest one can serve as
        // the ceiling: a 2048 x 1536 panel may state 320 to 2048.
        auto longestSide = std::max(capabilities.nativeWidth, capabilities.nativeHeight);
        if (*dimension < limits::minimumDisplayDimension ||
            *dimension > limits::maximumDisplayDimension || *dimension > longestSide) {
            fail(ProtocolValidationErrorCase::invalidNativeDimensions);
        }
    }

    const auto input = capabilities.remoteInputCapabilities;
    // No bit above the lowest six may be set, so 63 is the highest raw value accepted.
    if (input.rawValue >= 64 ||
        (input.contains(RemoteInputCapabilities::touch) && !capabilities.supportsTouch)) {
        fail(ProtocolValidationErrorCase::invalidInputCapabilities);
    }

    if (auto version = capabilities.roomAcousticMeasurementProtocolVersion) {
        if (capabilities.platform != DevicePlatform::iOS || *version != 1) {
            fail(ProtocolValidationErrorCase::invalidRoomAcousticMeasurement);
        }
    }
}

QUORVEL_JSON_FIELDS(ReceiverDescriptor, id, name, capabilities)

}  // namespace quorvel
