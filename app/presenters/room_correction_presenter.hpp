#pragma once

#include <functional>
#include <string>

#include "app/model/acoustic/room_acoustic_corrections.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// One row per measured speaker, joined by " | ": its name and id, where its
// review stands, then its six band decisions ("mid roomPeak -1.5 dB").
// "측정된 스피커 없음" before any measurement.
std::string roomCorrectionRows(const RoomAcousticCorrections& corrections,
                               const std::function<std::string(const DeviceID&)>& displayName);

}  // namespace quorvel
