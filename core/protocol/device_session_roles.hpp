#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

#include "core/protocol/device_session_error.hpp"
#include "core/support/option_set.hpp"

namespace quorvel {

// The roles a receiver plays in its device session, as a bit set of one byte.
// Any byte can be held; validate() decides which sets are allowed (a
// calibration sensor or input controller is a session of its own). Plain
// value; any thread.
struct DeviceSessionRoles : OptionSet<DeviceSessionRoles, std::uint8_t> {
    using OptionSet::OptionSet;

    static const DeviceSessionRoles display;
    static const DeviceSessionRoles audio;
    static const DeviceSessionRoles calibrationSensor;
    static const DeviceSessionRoles inputController;
    static const DeviceSessionRoles displayAndAudio;
    static const DeviceSessionRoles allKnown;
    static constexpr std::uint8_t knownRawValueMask = 15;

    constexpr bool containsOnlyKnownRoles() const { return (rawValue & ~knownRawValueMask) == 0; }

    // Throws DeviceSessionError: emptyRoles, unknownRoles,
    // calibrationSensorMustBeDedicated, inputControllerMustBeDedicated.
    void validate(bool allowsEmpty) const {
        if (rawValue == 0 && !allowsEmpty) {
            throw DeviceSessionError(DeviceSessionErrorCase::emptyRoles);
        }
        if (rawValue > knownRawValueMask) {
            throw DeviceSessionError(DeviceSessionErrorCase::unknownRoles);
        }
        if ((rawValue & 4) != 0 && rawValue != 4) {
            throw DeviceSessionError(DeviceSessionErrorCase::calibrationSensorMustBeDedicated);
        }
        if (rawValue > 8) {
            throw DeviceSessionError(DeviceSessionErrorCase::inputControllerMustBeDedicated);
        }
    }
};

inline constexpr DeviceSessionRoles DeviceSessionRoles::display{std::uint8_t{1}};
inline constexpr DeviceSessionRoles DeviceSessionRoles::audio{std::uint8_t{2}};
inline constexpr DeviceSessionRoles DeviceSessionRoles::calibrationSensor{std::uint8_t{4}};
inline constexpr DeviceSessionRoles DeviceSessionRoles::inputController{std::uint8_t{8}};
inline constexpr DeviceSessionRoles DeviceSessionRoles::displayAndAudio{std::uint8_t{3}};
inline constexpr DeviceSessionRoles DeviceSessionRoles::allKnown{std::uint8_t{15}};

// A bare JSON number; any byte decodes, unchecked.

}  // namespace quorvel
