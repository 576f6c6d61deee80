/*
 * Checks a calibration command and defines its JSON coding. The command holds one of three
 * alternatives; validate() visits the one held, and the checks made here all fail with the same
 * invalidCalibrationCommand error.
 */
#include "core/protocol/display_calibration_command.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

namespace {
[[noreturn]] void failCommand() {
    throw ProtocolValidationError(ProtocolValidationErrorCase::invalidCalibrationCommand);
}

struct CommandValidator {
    void operator()(const DisplayCalibrationCommand::BeginRound& begin) const {
        validateForProtocol(begin.session);
        const auto& cameras = begin.session.cameraIDs;
        // The camera must be one the session lists, so an empty list refuses every camera.
        if (begin.roundID.isZero() || begin.cameraID.isZero() ||
            std::find(cameras.begin(), cameras.end(), begin.cameraID) == cameras.end()) {
            failCommand();
        }
    }
    void operator()(const DisplayCalibrationCommand::Finish& finish) const {
        if (finish.sessionID.isZero()) failCommand();
    }
    void operator()(const DisplayCalibrationCommand::Cancel& cancel) const {
        if (cancel.sessionID.isZero()) failCommand();
    }
};

// A new alternative needs a name here and an overload in CommandValidator, because std::visit must
// be able to call the visitor with each alternative.
constexpr std::array<std::string_view, 3> kCaseNames{"beginRound", "finish", "cancel"};

}  // namespace

void DisplayCalibrationCommand::validate() const {
    std::visit(CommandValidator{}, value);
}

QUORVEL_JSON_FIELDS(DisplayCalibrationCommand::BeginRound, session, roundID, cameraID)
QUORVEL_JSON_FIELDS(DisplayCalibrationCommand::Finish, sessionID)
QUORVEL_JSON_FIELDS(DisplayCalibrationCommand::Cancel, sessionID)
QUORVEL_JSON_ONE_OF(DisplayCalibrationCommand, value, kCaseNames)

}  // namespace quorvel
