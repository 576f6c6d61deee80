#pragma once

#include <optional>
#include <string>

#include "app/model/host_summary_types.hpp"
#include "core/display/display_mode.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// What the host keeps for each receiver display, one dictionary under
// "Quorvel.Layout." and the receiver's upper-case UUID shared by the layout's
// writers: here the two values a newly admitted receiver starts with, its
// quality profile and its display mode. A value that is missing, of another
// type or out of range reads as absent; nothing is repaired. Main actor only.
struct SavedDisplaySettings {
    static std::string layoutKey(const DeviceID& receiver);
    // The stored "qualityProfile" when it names a profile, else `fallback`.
    static StreamQualityProfile qualityProfile(const UserDefaults& defaults,
                                               const DeviceID& receiver,
                                               StreamQualityProfile fallback);
    // The stored "displayMode" when all four of its keys are there with
    // their types and the mode passes the protocol's check.
    static std::optional<DisplayMode> displayMode(const UserDefaults& defaults,
                                                  const DeviceID& receiver);
};

}  // namespace quorvel
