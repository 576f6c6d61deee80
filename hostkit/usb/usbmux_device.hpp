#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvel {

// One iPhone or iPad attached by USB, as the USB multiplexing service lists
// it. Two records with the same `deviceID` but another serial number are
// different devices. A value; any thread.
struct USBMuxDevice {
    std::uint32_t deviceID = 0;
    std::string serialNumber;
    std::string connectionType;

    // "iPhone / iPad · " and the last 6 user-perceived characters of the serial.
    std::string displayName() const;

    bool operator==(const USBMuxDevice&) const = default;
};

// Device-side TCP ports reached through "Connect".
struct USBMuxPorts {
    static constexpr std::uint16_t control = 51347;
    static constexpr std::uint16_t reserved51348 = 51348;
    static constexpr std::uint16_t reserved51350 = 51350;
    static constexpr std::uint16_t cursor = 51351;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::USBMuxDevice> {
    std::size_t operator()(const quorvel::USBMuxDevice& device) const noexcept {
        std::size_t seed = std::hash<std::uint32_t>{}(device.deviceID);
        seed ^= std::hash<std::string>{}(device.serialNumber) + 0x9e3779b9 + (seed << 6);
        seed ^= std::hash<std::string>{}(device.connectionType) + 0x9e3779b9 + (seed << 6);
        return seed;
    }
};
