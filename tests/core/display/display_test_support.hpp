#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

// Small fixtures shared by the display-layout and calibration tests.
namespace quorvel::test {

// A device whose identifier ends in byte `n`; identifiers order by `n`.
inline DeviceID device(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return DeviceID{Uuid(bytes)};
}

// The case that `check` throws as Error, or none when it returns.
template <class Error>
std::optional<typename Error::Case> failureOf(const std::function<void()>& check) {
    try {
        check();
    } catch (const Error& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

}  // namespace quorvel::test
