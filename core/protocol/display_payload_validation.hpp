#pragma once

#include <cstdint>
#include <vector>

#include "core/display/display_appearance_configuration.hpp"
#include "core/display/display_calibration_round.hpp"
#include "core/display/display_calibration_session.hpp"
#include "core/display/display_mode.hpp"
#include "core/support/device_id.hpp"

// Checks of the display appearance and camera-calibration payloads of the
// control channel, on top of the calibration types' own structural checks.
// Each throws one ProtocolValidationError case and changes nothing. Pure
// functions; any thread.

namespace quorvel {

// invalidDisplayAppearance.
// Throws invalidDisplayMode, then invalidRefreshRate.
void validate(const DisplayMode& mode);

void validate(const DisplayAppearanceConfiguration& appearance, const DeviceID& receiver);

// invalidCalibrationSession: the session's own structure, then its camera
// policy (one separate reference camera, or cameras among the displays).
void validateForProtocol(const DisplayCalibrationSession& session);

// invalidCalibrationSession outside 1 to 64 rounds.
void validateCalibrationRoundCount(std::int64_t count);

// The session, then 1 to 64 rounds with distinct ids (invalidCalibrationRound),
// then each round against the session.
void validate(const DisplayCalibrationSession& session,
              const std::vector<DisplayCalibrationRound>& rounds);

// The round's own structure, its faults translated to invalidCalibrationObservation,
// invalidCalibrationImageSize or invalidCalibrationRound.
void validateStructure(const DisplayCalibrationRound& round);

// The round as a report of this session's camera about this session's displays.
void validate(const DisplayCalibrationRound& round, const DisplayCalibrationSession& session);

// invalidCalibrationImageSize.
void validate(const CalibrationImageSize& size);

}  // namespace quorvel
