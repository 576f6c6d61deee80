#pragma once

#include <variant>

#include "core/display/display_calibration_session.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The host's command to the camera device of a display calibration: begin
// one measurement round, finish the session or cancel it. Decoded unchecked;
// validate() before sending. Plain value; any thread.
struct DisplayCalibrationCommand {
    struct BeginRound {
        DisplayCalibrationSession session;
        Uuid roundID;
        DeviceID cameraID;
        bool operator==(const BeginRound&) const = default;
    };
    struct Finish {
        Uuid sessionID;
        bool operator==(const Finish&) const = default;
    };
    struct Cancel {
        Uuid sessionID;
        bool operator==(const Cancel&) const = default;
    };
    std::variant<BeginRound, Finish, Cancel> value;

    static DisplayCalibrationCommand beginRound(DisplayCalibrationSession session, Uuid roundID,
                                                DeviceID cameraID) {
        return {BeginRound{std::move(session), roundID, cameraID}};
    }
    static DisplayCalibrationCommand finish(Uuid sessionID) { return {Finish{sessionID}}; }
    static DisplayCalibrationCommand cancel(Uuid sessionID) { return {Cancel{sessionID}}; }

    // Throws ProtocolValidationError: invalidCalibrationSession (a round's
    // session), invalidCalibrationCommand.
    void validate() const;

    bool operator==(const DisplayCalibrationCommand&) const = default;
};

QUORVEL_JSON_DECLARE(DisplayCalibrationCommand::BeginRound);
QUORVEL_JSON_DECLARE(DisplayCalibrationCommand::Finish);
QUORVEL_JSON_DECLARE(DisplayCalibrationCommand::Cancel);
QUORVEL_JSON_DECLARE(DisplayCalibrationCommand);

}  // namespace quorvel
