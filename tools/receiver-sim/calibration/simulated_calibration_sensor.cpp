/*
 * Plays the receiver's part in a camera calibration, both as the camera and as a display asked
 * about its surface. A round meant for this receiver collects the session's displays from the
 * shared stage into a scene, draws one noisy picture of them, simulates the hold before it and
 * sends the result with its evidence. Configured faults leave that path early or falsify part of
 * the evidence. Pose, noise and tremor follow from the seed and a round counter, so they repeat
 * from run to run; the revision identifiers are random. Surface answers use no sensor state.
 */
#include "tools/receiver-sim/calibration/simulated_calibration_sensor.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "core/room/reference_handheld_stability_tracker.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;

// The phone reports its motion every 50 ms while it is held for a picture.
constexpr std::int64_t kMotionIntervalMilliseconds = 50;
// A hand that never settles gives up after this long.
constexpr std::int64_t kLongestHoldMilliseconds = 4000;

// One motion reading of a hand holding the phone for the picture: a steady
// one trembles well inside the default policy (at most 2° of roll and pitch,
// 0.2 rad/s, 0.04 g), a shaking one turns far past its 0.8 rad/s.
struct HoldingHand {
    std::mt19937_64& random;
    bool shaking;

    double within(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    }
    // The braces evaluate left to right, so the draws keep a fixed order for a given seed. Shaking
    // changes only the rotation rate; roll, pitch and acceleration stay in the steady range.
    ReferenceHandheldMotionSample reading() {
        return {within(-2.0, 2.0),
                within(-2.0, 2.0),
                shaking ? within(1.5, 3.0) : within(0.0, 0.2),
                within(0.0, 0.04),
                0,
                true};
    }
};

// The hold before the picture, reading by reading through the tracker the
// phone's guidance runs: a steady hand until the tracker calls it stable, a
// shaking one until it gives up. The last assessment's sample is what the
// round reports.
ReferenceHandheldMotionSample holdForPicture(std::mt19937_64& random, bool shaking) {
    ReferenceHandheldStabilityTracker tracker(ReferenceHandheldStabilityPolicy::defaultPolicy());
    HoldingHand hand{random, shaking};
    ReferenceHandheldStabilityAssessment assessment;
    // The time is simulated: the loop never waits, so a whole hold passes within one call. Both
    // ends count, which gives at most 4000 / 50 + 1 = 81 readings.
    for (std::int64_t at = 0; at <= kLongestHoldMilliseconds; at += kMotionIntervalMilliseconds) {
        const ReferenceHandheldMotionSample reading = hand.reading();
        assessment = tracker.update(reading.rollDeviationDegrees, reading.pitchDeviationDegrees,
                                    reading.rotationRateRadiansPerSecond, reading.userAccelerationG,
                                    reading.cameraMarkerLockMaintained, at);
        if (assessment.isStable()) break;
    }
    return assessment.sample;
}

}  // namespace

std::shared_ptr<SimulatedCalibrationSensor> SimulatedCalibrationSensor::create(
    std::shared_ptr<TaskRunner> queue, Options options, Sender send) {
    // make_shared needs a public constructor; the private PassKey type reserves that constructor
    // for this function.
    return std::make_shared<SimulatedCalibrationSensor>(PassKey{}, std::move(queue),
                                                        std::move(options), std::move(send));
}

SimulatedCalibrationSensor::SimulatedCalibrationSensor(PassKey, std::shared_ptr<TaskRunner> queue,
                                                       Options options, Sender send)
    : queue_(std::move(queue)), options_(std::move(options)), send_(std::move(send)) {
    // Filled once and not changed later: rounds quote the camera revision set here, and a new one
    // would look like the stale fault.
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
    // Calling an empty std::function throws, so a sensor without a listener has to skip the line.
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
    // Both refusals come before anything is drawn, so a declined or ignored round does not advance
    // the counter. With both faults set, declining wins and the host gets an answer.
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
    // round() starts its bounds from the first display, so an empty scene must not reach it. The
    // host gets no message in this case.
    if (scene.displays.empty()) {
        say("no display in view");
        return;
    }
    // Each picture gets its own seed: with seed 1 the first uses 1 and the second 2, so the poses
    // differ within a run.
    std::mt19937_64 random(options_.seed + rounds_++);
    DisplayCalibrationRound round = scene.round(1, random, options_.cornerNoise);
    // Replaces the identifier that round() made from the number 1 with the one the host asked
    // about.
    round.roundID = begin.roundID;
    ReferenceCalibrationCaptureEvidence evidence;
    // A separate generator, seeded only after the picture is drawn: the corners stay the same with
    // or without the unsteady fault.
    std::mt19937_64 tremor(random());
    evidence.handheldMotionSample =
        holdForPicture(tremor, has(SimulatedCalibrationFault::unsteady));
    evidence.cameraConfigurationRevision = has(SimulatedCalibrationFault::stale)
                                               ? Uuid::random()
                                               : readiness_.cameraConfigurationRevision;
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
    // The rate always ends up different from the one asked about: 60 becomes 30, while 30 or 120
    // becomes 60.
    if (has(SimulatedCalibrationFault::mismatch))
        echo.displayMode.refreshRate = echo.displayMode.refreshRate == 60 ? 30 : 60;
    // Judged against the request and not the altered echo, so a mismatch answer can still say
    // accepted. A display that shows no mode refuses.
    const bool accepted = !has(SimulatedCalibrationFault::reject) && request.receiverID == self &&
                          shownMode && *shownMode == request.displayMode;
    return ControlMessage::make<Kind::calibrationSurfaceValidationResponse>(std::move(echo),
                                                                            accepted);
}

}  // namespace quorvel
