#include "core/protocol/display_calibration_command.hpp"

#include <algorithm>

#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {

namespace {
[[noreturn]] void failCommand() {
    throw ProtocolValidationError(ProtocolValidationErrorCase::invalidCalibrationCommand);
}

struct CommandValidator {
    void operator()(const DisplayCalibrationCommand::BeginRound& begin) const {
        validateForProtocol(begin.session);
        const auto& cameras = begin.session.cameraIDs;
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

struct CommandWriter {
    Json operator()(const DisplayCalibrationCommand::BeginRound& begin) const {
        return json::insideCase("beginRound", [&] {
            Json members = Json::object();
            json::put(members, "session", begin.session);
            json::put(members, "roundID", begin.roundID);
            json::put(members, "cameraID", begin.cameraID);
            return json::singleKeyObject("beginRound", std::move(members));
        });
    }
    Json operator()(const DisplayCalibrationCommand::Finish& finish) const {
        return sessionCase("finish", finish.sessionID);
    }
    Json operator()(const DisplayCalibrationCommand::Cancel& cancel) const {
        return sessionCase("cancel", cancel.sessionID);
    }
    static Json sessionCase(std::string_view name, const Uuid& sessionID) {
        return json::insideCase(name, [&] {
            Json members = Json::object();
            json::put(members, "sessionID", sessionID);
            return json::singleKeyObject(name, std::move(members));
        });
    }
};
}  // namespace

void DisplayCalibrationCommand::validate() const {
    std::visit(CommandValidator{}, value);
}

void to_json(Json& j, const DisplayCalibrationCommand& value) {
    j = std::visit(CommandWriter{}, value.value);
}

void from_json(const Json& j, DisplayCalibrationCommand& value) {
    auto [key, caseObject] = json::singleCaseKey(j, {"beginRound", "finish", "cancel"});
    value = json::insideCase(key, [&, &key = key, &caseObject = caseObject] {
        json::requireObject(caseObject);
        if (key == "beginRound") {
            return DisplayCalibrationCommand::beginRound(
                json::get<DisplayCalibrationSession>(caseObject, "session"),
                json::get<Uuid>(caseObject, "roundID"),
                json::get<DeviceID>(caseObject, "cameraID"));
        }
        auto sessionID = json::get<Uuid>(caseObject, "sessionID");
        return key == "finish" ? DisplayCalibrationCommand::finish(sessionID)
                               : DisplayCalibrationCommand::cancel(sessionID);
    });
}

}  // namespace quorvel
