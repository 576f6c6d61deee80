#pragma once

#include "core/support/case_error.hpp"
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

using DeviceClockMessageError = CaseError<DeviceClockMessageErrorCase>;

}  // namespace quorvel
