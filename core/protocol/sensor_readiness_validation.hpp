#pragma once

#include "core/protocol/receiver_capabilities.hpp"
#include "core/room/reference_calibration_sensor_readiness.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// Whether the sending receiver may serve as the dedicated reference iPhone:
// it must be the sender itself, an iPhone, with the rear camera, both
// permissions, a camera configuration and its built-in microphone ready.
// Throws ProtocolValidationError(invalidCalibrationSensor). Pure; any thread.
void validate(const ReferenceCalibrationSensorReadiness& readiness, const DeviceID& receiver,
              DevicePlatform platform);

}  // namespace quorvel
