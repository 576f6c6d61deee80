#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a room-measurement recording gave no report. No text of its own: the
// measuring device reports its own failure reason to the host.
enum class RoomAcousticMeasurementAnalysisErrorCase {
    invalidCapture,
    invalidEmissionTime,
    signalNotFound,
    directPathOutOfRange,
    invalidResult,
};

QUORVEL_ENUM_NAMES(RoomAcousticMeasurementAnalysisErrorCase, "invalidCapture",
                   "invalidEmissionTime", "signalNotFound", "directPathOutOfRange",
                   "invalidResult");

using RoomAcousticMeasurementAnalysisError = CaseError<RoomAcousticMeasurementAnalysisErrorCase>;

}  // namespace quorvel
