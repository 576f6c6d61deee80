#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

#include "core/protocol/device_session_error.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {

// The roles a receiver plays in its device session, as a bit set of one byte.
// Any byte can be held; validate() decides which sets are allowed (a
// calibration sensor or input controller is a session of its own). Plain
// value; any thread.
struct DeviceSessionRoles {
    std::uint8_t rawValue = 0;

    constexpr DeviceSessionRoles() = default;
    constexpr explicit DeviceSessionRoles(std::uint8_t raw) : rawValue(raw) {}
    constexpr DeviceSessionRoles(std::initializer_list<DeviceSessionRoles> sets) {
        for (auto set : sets) rawValue = static_cast<std::uint8_t>(rawValue | set.rawValue);
    }

    static const DeviceSessionRoles display;
    static const DeviceSessionRoles audio;
    static const DeviceSessionRoles calibrationSensor;
    static const DeviceSessionRoles inputController;
    static const DeviceSessionRoles displayAndAudio;
    static const DeviceSessionRoles allKnown;
    static constexpr std::uint8_t knownRawValueMask = 15;

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool containsOnlyKnownRoles() const { return (rawValue & ~knownRawValueMask) == 0; }
    constexpr bool contains(DeviceSessionRoles other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(DeviceSessionRoles of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isDisjoint(DeviceSessionRoles with) const {
        return (rawValue & with.rawValue) == 0;
    }

    constexpr DeviceSessionRoles unioned(DeviceSessionRoles other) const {
        return DeviceSessionRoles(static_cast<std::uint8_t>(rawValue | other.rawValue));
    }
    constexpr DeviceSessionRoles intersected(DeviceSessionRoles other) const {
        return DeviceSessionRoles(static_cast<std::uint8_t>(rawValue & other.rawValue));
    }
    constexpr DeviceSessionRoles symmetricDifference(DeviceSessionRoles other) const {
        return DeviceSessionRoles(static_cast<std::uint8_t>(rawValue ^ other.rawValue));
    }
    constexpr DeviceSessionRoles subtracting(DeviceSessionRoles other) const {
        return DeviceSessionRoles(static_cast<std::uint8_t>(rawValue & ~other.rawValue));
    }

    // True when some member was not yet in the set.
    constexpr bool insert(DeviceSessionRoles other) {
        bool isNew = !contains(other);
        rawValue = static_cast<std::uint8_t>(rawValue | other.rawValue);
        return isNew;
    }
    // The members that were removed, or nothing when none was present.
    constexpr std::optional<DeviceSessionRoles> remove(DeviceSessionRoles other) {
        auto removed = intersected(other);
        rawValue = static_cast<std::uint8_t>(rawValue & ~other.rawValue);
        if (removed.isEmpty()) return std::nullopt;
        return removed;
    }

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

    friend constexpr DeviceSessionRoles operator|(DeviceSessionRoles a, DeviceSessionRoles b) {
        return a.unioned(b);
    }
    friend constexpr DeviceSessionRoles operator&(DeviceSessionRoles a, DeviceSessionRoles b) {
        return a.intersected(b);
    }

    constexpr bool operator==(const DeviceSessionRoles&) const = default;
};

inline constexpr DeviceSessionRoles DeviceSessionRoles::display{std::uint8_t{1}};
inline constexpr DeviceSessionRoles DeviceSessionRoles::audio{std::uint8_t{2}};
inline constexpr DeviceSessionRoles DeviceSessionRoles::calibrationSensor{std::uint8_t{4}};
inline constexpr DeviceSessionRoles DeviceSessionRoles::inputController{std::uint8_t{8}};
inline constexpr DeviceSessionRoles DeviceSessionRoles::displayAndAudio{std::uint8_t{3}};
inline constexpr DeviceSessionRoles DeviceSessionRoles::allKnown{std::uint8_t{15}};

// A bare JSON number; any byte decodes, unchecked.
inline void to_json(Json& j, const DeviceSessionRoles& value) {
    j = json::encode(value.rawValue);
}
inline void from_json(const Json& j, DeviceSessionRoles& value) {
    value = DeviceSessionRoles(json::decode<std::uint8_t>(j));
}

}  // namespace quorvel

template <>
struct std::hash<quorvel::DeviceSessionRoles> {
    std::size_t operator()(const quorvel::DeviceSessionRoles& roles) const noexcept {
        return std::hash<std::uint8_t>{}(roles.rawValue);
    }
};
