/*
 * Tests a simulated camera sensor that answers calibration commands with messages, and the JSON
 * world description that sets its displays and faults. A rig puts two displays on a shared stage,
 * builds the sensor over it and collects what the sensor sends, so a test issues a command and
 * then reads the collected messages. One test carries an observation on through the solver to
 * check that the stage's geometry comes back. The others cover injected faults, the motion
 * reported for a hold, the static answer to a surface validation request, and parsing with its
 * exact error texts.
 */
#include "tools/receiver-sim/calibration/simulated_calibration_sensor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/display/display_calibration_solver.hpp"
#include "core/protocol/display_payload_validation.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tests/core/protocol/protocol_fixtures.hpp"
#include "tools/receiver-sim/room/simulation_world.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Kind = ControlMessageKind;
using Fault = SimulatedCalibrationFault;

const DeviceID kLeft = CalibrationScene::numberedDevice(0x10);
const DeviceID kRight = CalibrationScene::numberedDevice(0x11);
const DeviceID kCamera = CalibrationScene::numberedDevice(0xCA);
// Not placed on the stage by the rig, so a session may list it but no observation of it is
// expected.
const DeviceID kOffStage = CalibrationScene::numberedDevice(0x12);

// A sensor before the world's two tablets, the right one 40 points lower.
struct SensorRig {
    // The callback captures this, so the rig must stay at one address for as long as the sensor
    // can send; a copied or moved rig would leave the sensor writing to the old object. The member
    // initializers have already made the queue and stage by the time this body uses them.
    explicit SensorRig(std::vector<Fault> faults = {}) {
        stage->place(kLeft, {0, 0}, {1366, 1024});
        stage->place(kRight, {1366, 40}, {1366, 1024});
        sensor = SimulatedCalibrationSensor::create(
            queue, {kCamera, stage, std::move(faults)},
            [this](ControlMessage message) { sent.push_back(std::move(message)); });
    }
    // The order of displays matters: the solver test lists kRight first and gets placements
    // relative to it. Each session from one rig carries the same sessionID.
    DisplayCalibrationSession session(std::vector<DeviceID> displays = {kLeft, kRight}) const {
        return DisplayCalibrationSession::withCamera(
            sessionID, kCamera, std::move(displays),
            DisplayCalibrationCameraPolicy::dedicatedExternalReference);
    }
    // The camera named in the command can differ from the session's own, which stays kCamera; this
    // is how a round meant for another device is staged.
    void begin(const DisplayCalibrationSession& value, const DeviceID& camera = kCamera) {
        sensor->handle(DisplayCalibrationCommand::beginRound(value, roundID, camera));
    }

    // No test runs this queue by hand, so the expectations rest on answers that arrive within the
    // announce or handle call itself.
    std::shared_ptr<ManualTaskRunner> queue = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedDisplayStage> stage = std::make_shared<SimulatedDisplayStage>();
    std::shared_ptr<SimulatedCalibrationSensor> sensor;
    // Messages in the order sent; a test that plays several rounds clears it so that index 0 is
    // the current answer.
    std::vector<ControlMessage> sent;
    Uuid sessionID = Uuid::random();
    // Read at each begin, so assigning a new value starts a distinct round in the same session.
    Uuid roundID = Uuid::random();
};

TEST(SimulatedCalibrationSensor, ItsPictureSolvesToTheStage) {
    SensorRig rig;
    rig.sensor->announce();
    ASSERT_EQ(rig.sent.size(), 1u);
    ASSERT_NE(rig.sent[0].getIf<Kind::referenceCalibrationSensorReady>(), nullptr);
    // Copied rather than referenced, because the next message appended to sent may reallocate the
    // vector while this is still needed.
    const auto ready = rig.sent[0].getIf<Kind::referenceCalibrationSensorReady>()->payload;
    EXPECT_TRUE(ready.isReady());
    EXPECT_EQ(ready.receiverID, kCamera);

    // The host's displays are the other way round; one display is off stage.
    rig.stage->resize(kRight, {1366, 1024});
    const auto session = rig.session({kRight, kLeft, kOffStage});
    rig.begin(session);
    ASSERT_EQ(rig.sent.size(), 2u);
    const auto* observation = rig.sent[1].getIf<Kind::calibrationObservation>();
    ASSERT_NE(observation, nullptr);
    const auto& round = observation->payload;
    EXPECT_EQ(round.roundID, rig.roundID);
    // Three displays were asked for and two are on the stage; the missing one is left out without
    // stopping the round.
    EXPECT_EQ(round.observations.size(), 2u);
    // Everything the host checks before the round counts.
    EXPECT_NO_THROW(validate(round, session));
    ASSERT_TRUE(round.referenceCaptureEvidence);
    EXPECT_EQ(round.referenceCaptureEvidence->cameraConfigurationRevision,
              ready.cameraConfigurationRevision);
    EXPECT_TRUE(round.referenceCaptureEvidence->satisfiesDefaultPolicy());

    // The solver gets a session of just the two displays that were seen, and the copied round is
    // tied to that session's id.
    const auto two = rig.session({kRight, kLeft});
    auto solvable = round;
    solvable.sessionID = two.id;
    const auto proposal = DisplayCalibrationSolver::solve(
        two, {solvable}, {{kLeft, {1366, 1024}}, {kRight, {1366, 1024}}});
    // Two displays give one placement, since kRight, listed first, is the reference. Left's
    // expected offset is its origin minus right's: (0 - 1366, 0 - 40) = (-1366, -40), with one
    // point of tolerance on each axis.
    ASSERT_EQ(proposal.placements.size(), 1u);
    const auto& left = proposal.placements[0];
    EXPECT_EQ(left.displayID, kLeft);
    EXPECT_EQ(left.edge, DisplayEdge::left);
    EXPECT_LE(std::abs(left.offset.x + 1366), 1);
    EXPECT_LE(std::abs(left.offset.y + 40), 1);
}

TEST(SimulatedCalibrationSensor, Faults) {
    struct Row {
        const char* what;
        std::vector<Fault> faults;
        Kind answer;  // ping: no answer
        // Read just for rows that answer with an observation; the value in the decline and silent
        // rows has no effect.
        bool steadyAndCurrent;
    };
    const Row rows[] = {
        {"decline", {Fault::decline}, Kind::calibrationDeclined, false},
        {"silent", {Fault::silent}, Kind::ping, false},
        {"stale", {Fault::stale}, Kind::calibrationObservation, false},
        {"unsteady", {Fault::unsteady}, Kind::calibrationObservation, false},
        {"a display's fault", {Fault::reject}, Kind::calibrationObservation, true},
    };
    for (const auto& row : rows) {
        SensorRig rig(row.faults);
        rig.begin(rig.session());
        if (row.answer == Kind::ping) {
            EXPECT_TRUE(rig.sent.empty()) << row.what;
            continue;
        }
        ASSERT_EQ(rig.sent.size(), 1u) << row.what;
        EXPECT_EQ(rig.sent[0].kind(), row.answer) << row.what;
        if (const auto* declined = rig.sent[0].getIf<Kind::calibrationDeclined>()) {
            EXPECT_EQ(declined->sessionID, rig.sessionID);
            EXPECT_EQ(declined->roundID, rig.roundID);
            EXPECT_EQ(declined->cameraID, kCamera);
        }
        if (const auto* observation = rig.sent[0].getIf<Kind::calibrationObservation>()) {
            const auto& evidence = *observation->payload.referenceCaptureEvidence;
            // The comparison binds tighter than &&, so the row's flag is matched against both
            // conditions together: the revision is the sensor's present one and the evidence meets
            // the policy. Either failing gives false, as the stale and unsteady rows expect, while
            // reject leaves both true.
            EXPECT_EQ(evidence.cameraConfigurationRevision ==
                              rig.sensor->readiness().cameraConfigurationRevision &&
                          evidence.satisfiesDefaultPolicy(),
                      row.steadyAndCurrent)
                << row.what;
        }
    }

    // A round for another camera is not this one's to answer.
    SensorRig rig;
    rig.begin(rig.session(), kLeft);
    rig.sensor->handle(DisplayCalibrationCommand::finish(rig.sessionID));
    EXPECT_TRUE(rig.sent.empty());
}

// The hold goes through the phone's own stability tracker: a steady hand is
// reported the moment the tracker calls it stable, with the time it held
// still; a shaking one never gets there and is reported as it moved.
TEST(SimulatedCalibrationSensor, TheHoldIsTheTrackersAssessment) {
    const auto policy = ReferenceHandheldStabilityPolicy::defaultPolicy();
    auto holds = [](std::vector<Fault> faults) {
        SensorRig rig(std::move(faults));
        std::vector<ReferenceHandheldMotionSample> samples;
        // One sensor plays all three rounds, so the samples can be compared as successive holds of
        // the same hand.
        for (int round = 0; round < 3; ++round) {
            rig.sent.clear();
            rig.roundID = Uuid::random();
            rig.begin(rig.session());
            // ASSERT macros return void and can't be used in a lambda that returns a value, so
            // this records the failure and the break below avoids reading an empty vector.
            EXPECT_EQ(rig.sent.size(), 1u);
            if (rig.sent.empty()) break;
            samples.push_back(rig.sent[0]
                                  .getIf<Kind::calibrationObservation>()
                                  ->payload.referenceCaptureEvidence->handheldMotionSample);
        }
        return samples;
    };
    const auto steady = holds({});
    ASSERT_EQ(steady.size(), 3u);
    for (const auto& sample : steady) {
        EXPECT_EQ(sample.stableDurationMilliseconds, policy.minimumStableDurationMilliseconds);
        EXPECT_TRUE(sample.cameraMarkerLockMaintained);
        EXPECT_TRUE(policy.accepts(sample));
    }
    EXPECT_NE(steady[0], steady[1]) << "each hold trembles its own way";
    for (const auto& sample : holds({Fault::unsteady})) {
        EXPECT_EQ(sample.stableDurationMilliseconds, 0);
        EXPECT_GT(sample.rotationRateRadiansPerSecond, policy.maximumRotationRateRadiansPerSecond);
        EXPECT_FALSE(policy.accepts(sample));
    }
}

TEST(SimulatedCalibrationSensor, SurfaceAnswers) {
    const DisplayMode shown = testing::validMode();
    const CalibrationSurfaceValidation request{Uuid::random(), Uuid::random(), kLeft, shown,
                                               testing::validCapabilities()};
    struct Row {
        const char* what;
        DeviceID self;
        DisplayMode shownMode;
        std::vector<Fault> faults;
        bool answers;
        // Accepted and echoed are separate: a mismatch answer says yes but carries a different
        // validation, so acceptance alone doesn't prove the request was the one answered.
        bool accepted;
        bool echoed;
    };
    const Row rows[] = {
        {"its own surface", kLeft, shown, {}, true, true, true},
        {"asked about another display", kRight, shown, {}, true, false, true},
        {"shows another mode now", kLeft, {2048, 1536, 2.0, 60}, {}, true, false, true},
        {"reject", kLeft, shown, {Fault::reject}, true, false, true},
        {"mismatch", kLeft, shown, {Fault::mismatch}, true, true, false},
        {"mute", kLeft, shown, {Fault::mute}, false, false, false},
    };
    for (const auto& row : rows) {
        const auto answer =
            SimulatedCalibrationSensor::surfaceAnswer(request, row.self, row.shownMode, row.faults);
        ASSERT_EQ(answer.has_value(), row.answers) << row.what;
        if (!answer) continue;
        const auto* response = answer->getIf<Kind::calibrationSurfaceValidationResponse>();
        ASSERT_NE(response, nullptr) << row.what;
        EXPECT_EQ(response->accepted, row.accepted) << row.what;
        EXPECT_EQ(response->validation == request, row.echoed) << row.what;
        // Holds for the mismatch row too: its altered validation is still well formed, so only
        // comparing it with the request reveals the difference.
        EXPECT_NO_THROW(response->validation.validate()) << row.what;
    }
}

TEST(SimulationWorldCalibration, ReadsThePlaceOfEachDisplayAndTheFaults) {
    const auto world = SimulationWorld::parse(R"({"receivers": [
        {"name": "Left", "panel": "2732x2048", "role": "displayOnly",
         "calibration": {"displayOrigin": {"x": -1366, "y": 40}}},
        {"name": "Phone", "role": "calibrationSensor",
         "calibration": {"faults": ["decline", "unsteady"]}}]})");
    ASSERT_EQ(world.receivers.size(), 2u);
    EXPECT_EQ(world.receivers[0].calibration.displayOrigin,
              (WorldCalibration::DisplayOrigin{-1366, 40}));
    // An omitted origin stays empty rather than becoming {0, 0}, which would be a real place.
    EXPECT_FALSE(world.receivers[1].calibration.displayOrigin);
    EXPECT_EQ(world.receivers[1].calibration.faults,
              (std::vector<Fault>{Fault::decline, Fault::unsteady}));

    // One row each for an unknown value, a wrong number type and an unknown key. The whole text is
    // compared, so the path with its array indexes is part of what must stay stable.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {R"({"receivers": [{"name": "A", "calibration": {"faults": ["wobble"]}}]})",
         "receivers[0].calibration.faults[0]: not a fault: wobble"},
        {R"({"receivers": [{"name": "A", "calibration": {"displayOrigin": {"x": 0.5}}}]})",
         "receivers[0].calibration.displayOrigin.x: expected a whole number"},
        {R"({"receivers": [{"name": "A", "calibration": {"place": {}}}]})",
         "receivers[0].calibration.place: not a key of this section"},
    };
    for (const auto& row : bad) {
        try {
            (void)SimulationWorld::parse(row.text);
            // Reached only if parse accepts the bad text; the failure is recorded and the
            // remaining rows still run.
            ADD_FAILURE() << row.text;
        } catch (const SimulationWorldError& error) {
            EXPECT_EQ(std::string(error.what()), row.error);
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
