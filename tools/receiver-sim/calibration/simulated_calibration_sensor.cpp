#include "tools/receiver-sim/calibration/simulated_calibration_sensor.hpp"

#include <algorithm>
#include <random>
#include <utility>

namespace quorvel {

namespace {

using Kind = ControlMessageKind;

// Well inside the host's default stability policy.
constexpr ReferenceHandheldMotionSample kSteadyHold{1.0, 1.5, 0.1, 0.02, 2500, true};
// A hand that shakes: far above the policy's 0.8 rad/s.
constexpr ReferenceHandheldMotionSample kShakingHold{1.0, 1.5, 2.5, 0.02, 2500, true};

}  // namespace

std::shared_ptr<SimulatedCalibrationSensor> SimulatedCalibrationSensor::create(
    std::shared_ptr<TaskRunner> queue, Options options, Sender send) {
    return std::make_shared<SimulatedCalibrationSensor>(PassKey{}, std::move(queue),
                                                        std::move(options), std::move(send));
}

SimulatedCalibrationSensor::SimulatedCalibrationSensor(PassKey, std::shared_ptr<TaskRunner> queue,
                                                       Options options, Sender send)
    : queue_(std::move(queue)), options_(std::move(options)), send_(std::move(send)) {
    readiness_.receiverID = options_.receiver;
    readiness_.supportsRearCamera = true;
    readiness_.cameraPermissionGranted = true;
    readiness_.microphonePermissionGranted = true;
    readiness_.cameraConfigurationRevision = Uuid::random();
    readiness_.microphoneProfile.routeKind = ReferenceMicrophoneRouteKind::builtIn;
    readiness_.microphoneProfile.sampleRate = 48'000;
    readiness_.microphoneProfile.channelCount = 1;
    readiness_.microphoneProfile.routeRevision = Uuid::random();
}

bool SimulatedCalibrationSensor::has(SimulatedCalibrationFault fault) const {
    return std::find(options_.faults.begin(), options_.faults.end(), fault) !=
           options_.faults.end();
}

void SimulatedCalibrationSensor::say(const std::string& line) const {
    if (onLine) onLine(line);
}

void SimulatedCalibrationSensor::announce() {
    send_(ControlMessage::make<Kind::referenceCalibrationSensorReady>(readiness_));
    say("calibration sensor ready");
}

void SimulatedCalibrationSensor::handle(const DisplayCalibrationCommand& command) {
    if (const auto* begin = std::get_if<DisplayCalibrationCommand::BeginRound>(&command.value)) {
        // Every participant hears the round; only its camera answers.
        if (begin->cameraID == options_.receiver) beginRound(*begin);
    } else if (std::holds_alternative<DisplayCalibrationCommand::Finish>(command.value)) {
        say("calibration finished");
    } else {
        say("calibration cancelled");
    }
}

void SimulatedCalibrationSensor::beginRound(const DisplayCalibrationCommand::BeginRound& begin) {
    if (has(SimulatedCalibrationFault::decline)) {
        say("camera use declined");
        send_(ControlMessage::make<Kind::calibrationDeclined>(begin.session.id, begin.roundID,
                                                              options_.receiver));
        return;
    }
    if (has(SimulatedCalibrationFault::silent)) {
        say("calibration round ignored");
        return;
    }
    CalibrationScene scene;
    scene.sessionID = begin.session.id;
    scene.camera = options_.receiver;
    for (const auto& id : begin.session.displayIDs) {
        if (!options_.stage) break;
        // A display off the stage is out of the picture.
        if (auto display = options_.stage->display(id)) scene.displays.push_back(*display);
    }
    if (scene.displays.empty()) {
        say("no display in view");
        return;
    }
    std::mt19937_64 random(options_.seed + rounds_++);
    DisplayCalibrationRound round = scene.round(1, random, options_.cornerNoise);
    round.roundID = begin.roundID;
    ReferenceCalibrationCaptureEvidence evidence;
    evidence.cameraConfigurationRevision = has(SimulatedCalibrationFault::stale)
                                               ? Uuid::random()
                                               : readiness_.cameraConfigurationRevision;
    evidence.handheldMotionSample =
        has(SimulatedCalibrationFault::unsteady) ? kShakingHold : kSteadyHold;
    round.referenceCaptureEvidence = evidence;
    say("calibration round: " + std::to_string(round.observations.size()) + " displays seen");
    send_(ControlMessage::make<Kind::calibrationObservation>(std::move(round)));
}

std::optional<ControlMessage> SimulatedCalibrationSensor::surfaceAnswer(
    const CalibrationSurfaceValidation& request, const DeviceID& self,
    const std::optional<DisplayMode>& shownMode,
    const std::vector<SimulatedCalibrationFault>& faults) {
    auto has = [&](SimulatedCalibrationFault fault) {
        return std::find(faults.begin(), faults.end(), fault) != faults.end();
    };
    if (has(SimulatedCalibrationFault::mute)) return std::nullopt;
    CalibrationSurfaceValidation echo = request;
    if (has(SimulatedCalibrationFault::mismatch))
        echo.displayMode.refreshRate = echo.displayMode.refreshRate == 60 ? 30 : 60;
    const bool accepted = !has(SimulatedCalibrationFault::reject) && request.receiverID == self &&
                          shownMode && *shownMode == request.displayMode;
    return ControlMessage::make<Kind::calibrationSurfaceValidationResponse>(std::move(echo),
                                                                            accepted);
}

}  // namespace quorvel
