#pragma once

#include <optional>

#include "core/protocol/control_message.hpp"
#include "core/protocol/receiver_capabilities.hpp"
#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"

// The gate every room-measurement message passes before it is used: is the
// device at the other end an authenticated participant that can measure
// rooms, does the message kind fit its direction, is a measurement in
// progress, does the message belong to it and is its payload sound. Pure
// functions; any thread.

namespace quorvel {

enum class RoomAcousticMeasurementWireDirection {
    hostToMeasurementDevice,
    measurementDeviceToHost,
};

// No text of its own: the host drops a refused message and shows its own.
enum class RoomAcousticMeasurementWireAdmissionErrorCase {
    unsupportedCapability,
    invalidDirection,
    unauthenticatedParticipant,
    missingActiveRequest,
    mismatchedChallenge,
    invalidPayload,
};

QUORVEL_ENUM_NAMES(RoomAcousticMeasurementWireAdmissionErrorCase, "unsupportedCapability",
                   "invalidDirection", "unauthenticatedParticipant", "missingActiveRequest",
                   "mismatchedChallenge", "invalidPayload");

using RoomAcousticMeasurementWireAdmissionError =
    CaseError<RoomAcousticMeasurementWireAdmissionErrorCase>;

namespace RoomAcousticMeasurementWireAdmission {

// `participant` is the authenticated sender of a received status or report,
// or the addressee of a control. Throws
// RoomAcousticMeasurementWireAdmissionError; a payload's own check failure
// is reported as invalidPayload.
void admit(const ControlMessage& message, RoomAcousticMeasurementWireDirection direction,
           const DeviceID& participant, const ReceiverCapabilities& capabilities,
           const std::optional<RoomAcousticMeasurementRequest>& activeRequest);

// A control that has passed its own check, judged against the measurement in
// progress. A prepare without one starts a run; a start that fails its check
// against the active request belongs to another measurement.
void admitHostControl(const RoomAcousticMeasurementControl& control, const DeviceID& participant,
                      const std::optional<RoomAcousticMeasurementRequest>& activeRequest);

}  // namespace RoomAcousticMeasurementWireAdmission

}  // namespace quorvel
