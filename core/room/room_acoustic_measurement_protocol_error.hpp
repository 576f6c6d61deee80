#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a room-measurement message was refused. No text of its own: the host
// shows its own text for a refused message.
enum class RoomAcousticMeasurementProtocolErrorCase {
    unsupportedVersion,
    invalidIdentifier,
    invalidParticipants,
    invalidSessionBinding,
    invalidContext,
    invalidSignal,
    invalidMeasurement,
    incompleteFrequencyResponse,
    rawAudioPolicyViolation,
    mismatchedReport,
};

QUORVEL_ENUM_NAMES(RoomAcousticMeasurementProtocolErrorCase, "unsupportedVersion",
                   "invalidIdentifier", "invalidParticipants", "invalidSessionBinding",
                   "invalidContext", "invalidSignal", "invalidMeasurement",
                   "incompleteFrequencyResponse", "rawAudioPolicyViolation", "mismatchedReport");

using RoomAcousticMeasurementProtocolError = CaseError<RoomAcousticMeasurementProtocolErrorCase>;

}  // namespace quorvel
