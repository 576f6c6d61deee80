#pragma once

#include <exception>
#include <functional>
#include <string>

#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a device-clock payload was refused. No user-facing text: the acoustic
// flows that send and receive these payloads report refusals in their own words.
enum class DeviceClockMessageErrorCase {
    invalidIdentifier,
    invalidTimestamp,
    invalidProcessingTime,
    invalidMapping,
};

QUORVEL_ENUM_NAMES(DeviceClockMessageErrorCase, "invalidIdentifier", "invalidTimestamp",
                   "invalidProcessingTime", "invalidMapping");

class DeviceClockMessageError : public std::exception {
public:
    explicit DeviceClockMessageError(DeviceClockMessageErrorCase c)
        : case_(c), what_("DeviceClockMessageError." + std::string(caseName(c))) {}
    DeviceClockMessageErrorCase errorCase() const { return case_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    DeviceClockMessageErrorCase case_;
    std::string what_;
};

}  // namespace quorvel
