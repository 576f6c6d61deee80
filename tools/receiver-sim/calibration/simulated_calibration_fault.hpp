#pragma once

#include <optional>
#include <string_view>

#include "core/support/enum_names.hpp"

namespace quorvel {

// How a simulated receiver misbehaves in a camera calibration. As the
// reference camera: it refuses the camera (`decline`), never answers
// (`silent`), reports a camera configuration other than the one it declared
// ready (`stale`) or a shaking hold (`unsteady`). As a display asked to
// confirm its surface: it answers "not accepted" (`reject`), echoes a mode
// other than the one it was asked about (`mismatch`) or stays silent
// (`mute`).
enum class SimulatedCalibrationFault { decline, silent, stale, unsteady, reject, mismatch, mute };
QUORVEL_ENUM_NAMES(SimulatedCalibrationFault, "decline", "silent", "stale", "unsteady", "reject",
                   "mismatch", "mute");

inline std::optional<SimulatedCalibrationFault> parseSimulatedCalibrationFault(
    std::string_view text) {
    return caseFromName<SimulatedCalibrationFault>(text);
}

}  // namespace quorvel
