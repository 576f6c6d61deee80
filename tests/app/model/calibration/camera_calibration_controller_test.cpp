/*
 * Drives the camera calibration controller from its start conditions through a measuring round to
 * the application of the proposed display arrangement. The tests feed in receiver events by direct
 * calls, move time with `mainActor_.advance`, and read the outcome from the status line, the
 * published state, the sent commands and the recorded cleanups. The steps depend on each other: a
 * start opens a session with a round, an accepted observation waits for a reconciliation, a
 * successful measurement publishes a proposal, and applying that proposal waits for confirmations
 * from the displays. Most tables build a new rig for each row, so one row's leftovers cannot
 * influence the next.
 */
#include "app/model/calibration/camera_calibration_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/app/model/calibration/camera_calibration_rig.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::CameraCalibrationRig;
using BeginRound = DisplayCalibrationCommand::BeginRound;
using Cancel = DisplayCalibrationCommand::Cancel;
using Finish = DisplayCalibrationCommand::Finish;

// Expected even while a speaker test or a capture refresh blocks the start, so this sentence alone
// does not mean that a start is allowed.
constexpr const char* kReadyText =
    "전용 iPhone을 손으로 들고 안내선에 맞추면 동일한 카메라로 화면 배치를 측정합니다.";
// Three conditions share this sentence: a stream restart, a missing first frame and a missing
// stream session.
constexpr const char* kNotSettledText =
    "모든 화면의 연결과 해상도 변경이 끝난 뒤 자동 맞춤을 시작할 수 있습니다.";
// Marks a session that finished without a usable arrangement, after a timeout or a refusal by its
// one camera. A cancelled session shows the cancel sentence instead, and the tests use that
// difference to tell the two endings apart.
constexpr const char* kNoArrangementText =
    "화면 사이의 관측 연결이 충분하지 않아 자동 배치를 만들지 못했습니다. 각 카메라에 다른 화면 "
    "두 대 이상이 함께 보이게 다시 시도하거나 수동 위치를 사용하세요.";
// Covers a wrong sender, camera, session or round, and a camera listed as a display. Values out of
// bounds get another text, which ends in a variable detail.
constexpr const char* kRoundMismatchText =
    "현재 카메라 라운드와 일치하지 않는 보정 좌표를 차단했습니다.";
// Expected where the evidence is well formed but disagrees with the camera's ready report. Missing
// evidence and an unsteady hold are refused earlier, with the bounds text.
constexpr const char* kEvidenceText =
    "현재 iPhone 카메라 설정과 손지지 안정성 증거가 일치하지 않아 좌표를 차단했습니다.";
// Also expected after `stop()` and after a participating display is cleaned up during a session,
// not just after an explicit cancel.
constexpr const char* kCancelledText =
    "카메라 화면 보정을 취소했습니다. 기존 화면 배치는 그대로 유지됩니다.";
constexpr const char* kAppliedText =
    "카메라 측정 배치를 적용했습니다. 포인터 경계를 확인한 뒤 필요하면 세부 위치를 조절하세요.";
// The state between measuring and applying: the proposal is published, but the display rows do not
// have calibrated origins yet.
constexpr const char* kProposalReadyText =
    "카메라 측정이 끝났습니다. 화면 배치 제안을 확인한 뒤 적용하세요.";

// Inheriting the rig lets tests use its members without a prefix. In the table tests a local `rig`
// exists beside the fixture's own, so `rig.pending_` and `pending_` are different objects there.
class CameraCalibrationTest : public ::testing::Test, public CameraCalibrationRig {};

// --- readiness and the panel's sentence -----------------------------------------------

TEST_F(CameraCalibrationTest, ReadySensorNeedsTheSensorRoleAloneReadyAndConnected) {
    // Each row starts from a ready sensor and changes one thing, so a failure points at a single
    // condition.
    struct Row {
        const char* what;
        std::function<void(CameraCalibrationRig&)> edit;
        bool ready;
    };
    // The row lambdas capture this by reference, so it has to be declared before the table and
    // live as long as it.
    const DeviceID sensor = camera();
    const Row rows[] = {
        {"ready sensor", [](auto&) {}, true},
        {"a display session",
         [&](auto& rig) {
             // Replaces the connection entry and leaves the readiness report alone, so a good
             // report must not be enough for a receiver in another role.
             rig.pending_.insert_or_assign(sensor, receiver(sensor, DeviceSessionRoles::display));
         },
         false},
        {"sensor role not ready yet",
         [&](auto& rig) {
             // The role is the right one, but the last argument is an empty role set, so nothing
             // is ready yet.
             rig.pending_.insert_or_assign(
                 sensor,
                 receiver(sensor, DeviceSessionRoles::calibrationSensor, DeviceSessionRoles{}));
         },
         false},
        {"session still configuring",
         [&](auto& rig) {
             // The known roles are all ready here, which leaves the configuring phase as the sole
             // reason for the refusal.
             rig.pending_.insert_or_assign(
                 sensor,
                 receiver(sensor, DeviceSessionRoles::calibrationSensor,
                          DeviceSessionRoles::allKnown, DeviceSessionConnectionPhase::configuring));
         },
         false},
        {"report left behind by a receiver that is gone",
         [&](auto& rig) { rig.pending_.erase(sensor); }, false},
    };
    for (const auto& row : rows) {
        CameraCalibrationRig rig;
        rig.addSensor();
        row.edit(rig);
        EXPECT_EQ(rig.calibration_->readyReferenceCalibrationSensorID().has_value(), row.ready)
            << row.what;
    }

    // Two ready sensors: the smaller identifier comes first in the map.
    addSensor(test::device(0xCB));
    // The lower identifier is added last on purpose: a choice by arrival would return 0xCB and
    // fail the check.
    addSensor(test::device(0xC0));
    EXPECT_EQ(calibration_->readyReferenceCalibrationSensorID(), test::device(0xC0));
}

// Checks the permission and the sentence separately, because they can disagree: two rows refuse
// the start while still showing the ready text.
TEST_F(CameraCalibrationTest, StartConditionsAndTheirSentence) {
    struct Row {
        const char* what;
        std::function<void(CameraCalibrationRig&)> edit;
        bool canStart;
        std::string status;
    };
    // Rows begin with two displays and a sensor, the smallest setup that may start. Each edit then
    // breaks one condition and leaves the others met.
    const Row rows[] = {
        {"all set", [](auto&) {}, true, kReadyText},
        {"a virtual display is the main display", [](auto& rig) { rig.virtualMain_ = true; }, false,
         "Brelvane 보조 화면을 컴퓨터의 주 디스플레이로 사용할 수 없습니다. 설정 > 디스플레이에서 "
         "실제 컴퓨터 모니터를 주 디스플레이로 되돌린 뒤 다시 시도하세요."},
        {"a speaker test runs", [](auto& rig) { rig.acousticFlow_ = true; }, false, kReadyText},
        {"a capture refresh waits", [](auto& rig) { rig.captureRefresh_ = true; }, false,
         kReadyText},
        {"a stream restarts", [](auto& rig) { rig.streamWork_ = true; }, false, kNotSettledText},
        {"no first frame yet", [](auto& rig) { rig.knownGood_.erase(display(1)); }, false,
         kNotSettledText},
        {"no stream session", [](auto& rig) { rig.sessions_.erase(display(0)); }, false,
         kNotSettledText},
        {"a mirrored display",
         [](auto& rig) {
             // One mirrored display out of two is enough to refuse the start.
             rig.editRow(
                 1, [](auto& row) { row.presentationMode = DisplayPresentationMode::mirrored; });
         },
         false, "모든 기기를 화면 확장으로 전환한 뒤 카메라 자동 맞춤을 시작하세요."},
        {"one display",
         [](auto& rig) {
             // Shortens just the published list; the sessions and first frames stay. The expected
             // sentence therefore depends on the count of connected displays, here 1 where 2 are
             // needed.
             rig.publisher_.publish(
                 [](HostPublishedState& state) { state.connectedDisplays.pop_back(); });
         },
         false, "자동 맞춤에는 연결된 화면 2대 이상이 필요합니다."},
        {"no display",
         [](auto& rig) {
             // An empty list has to give the same sentence as a single display, not the one about
             // unsettled streams.
             rig.publisher_.publish(
                 [](HostPublishedState& state) { state.connectedDisplays.clear(); });
         },
         false, "자동 맞춤에는 연결된 화면 2대 이상이 필요합니다."},
        {"no sensor", [](auto& rig) { rig.readiness_.clear(); }, false,
         "새 기기 역할에서 \u2018iPhone 보정 센서\u2019를 선택해 전용 iPhone 한 대를 "
         "연결하세요."},
    };
    for (const auto& row : rows) {
        CameraCalibrationRig rig;
        rig.twoDisplaysAndSensor();
        row.edit(rig);
        EXPECT_EQ(rig.calibration_->canStartCameraCalibration(), row.canStart) << row.what;
        EXPECT_EQ(rig.calibration_->cameraCalibrationStatus(), row.status) << row.what;
        // The allowed row stops here because a start would succeed, and the checks below describe
        // a refused one.
        if (row.canStart) continue;
        // A refused start says why in the status line and starts nothing.
        rig.calibration_->startCameraCalibration();
        // The refusal must repeat the sentence the panel already showed, so the two cannot drift
        // apart.
        EXPECT_EQ(rig.status(), row.status) << row.what;
        EXPECT_FALSE(rig.calibration_->activeCalibration()) << row.what;
        EXPECT_TRUE(rig.sent_.empty()) << row.what;
    }
}

// --- the session ------------------------------------------------------------------------

TEST_F(CameraCalibrationTest, AStaleSensorReportRefusesTheStartAfterTheSoundStopped) {
    twoDisplaysAndSensor();
    publisher_.publish([](HostPublishedState& state) { state.programAudioEnabled = true; });
    // The report stays in place and loses one permission. This differs from the row without a
    // sensor above, and it gets its own sentence.
    readiness_[camera()].cameraPermissionGranted = false;
    calibration_->startCameraCalibration();
    // Comparing the whole vector demands exactly one stop with this reason. It also shows that the
    // sound is stopped although the start is then refused.
    EXPECT_EQ(
        programAudioStops_,
        std::vector<std::string>{"카메라 보정 중 하울링을 막기 위해 컴퓨터 소리를 중지했습니다."});
    // Like the sound, the touch lease is given up before the refusal and has been released once by
    // now.
    EXPECT_EQ(touchLeaseReleases_, 1);
    EXPECT_EQ(status(),
              "전용 iPhone의 카메라·움직임 센서 준비 상태가 만료되었습니다. 다시 연결하세요.");
    EXPECT_FALSE(calibration_->activeCalibration());
}

TEST_F(CameraCalibrationTest, StartSendsTheRoundToEveryParticipantAndNamesTheCamera) {
    addDisplay(0);
    addDisplay(1);
    addSensor(camera(), false);  // no description yet: the peer's name
    // Plants an old proposal, so the check after the start proves that a new session clears it.
    publisher_.publish([](HostPublishedState& state) {
        state.calibrationProposal = DisplayCalibrationProposal{};
    });
    calibration_->startCameraCalibration();

    const auto& active = calibration_->activeCalibration();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->session.displayIDs, (std::vector<DeviceID>{display(0), display(1)}));
    // The camera is kept apart from the displays: it takes part in the session but is not one of
    // the surfaces to be arranged.
    EXPECT_EQ(active->session.cameraIDs, std::vector<DeviceID>{camera()});
    EXPECT_EQ(active->displayModes.at(display(1)), test::kTabletMode);
    EXPECT_FALSE(publisher_.state().calibrationProposal);
    // The displays and the camera must receive the same round and camera identifiers, since a
    // later observation is accepted only if it matches both.
    for (const auto& to : {display(0), display(1), camera()}) {
        const auto begin = lastCommand<BeginRound>(to);
        ASSERT_TRUE(begin);
        EXPECT_EQ(begin->roundID, active->currentRoundID);
        EXPECT_EQ(begin->cameraID, camera());
    }
    const auto& progress = publisher_.state().calibrationProgress;
    ASSERT_TRUE(progress);
    // Copied before the entries change below; it stands in for the sensor's missing description.
    const std::string name = pending_.at(camera()).peer.name;
    EXPECT_EQ(progress->cameraName, name);
    EXPECT_EQ(progress->completedRounds, 0);
    // One camera means one round, so progress goes from 0 of 1 straight to the end.
    EXPECT_EQ(progress->totalRounds, 1);
    EXPECT_EQ(progress->detail,
              name + "을 손으로 안정되게 들고 연결된 화면 전체를 안내선 안에 맞추세요.");

    // A participant that left is skipped when the cancel goes out.
    pending_.erase(display(1));
    // Forgets the start commands, so the lookups below see just what the cancel sends.
    sent_.clear();
    calibration_->cancelCameraCalibration();
    EXPECT_TRUE(lastCommand<Cancel>(display(0)));
    EXPECT_TRUE(lastCommand<Cancel>(camera()));
    EXPECT_FALSE(lastCommand<Cancel>(display(1)));
    EXPECT_EQ(status(), kCancelledText);
    EXPECT_FALSE(publisher_.state().calibrationProgress);

    // Nothing runs: no message.
    setStatus("x");
    // A cancel without a session must leave the status line alone, otherwise it would overwrite an
    // unrelated message with the cancel sentence.
    calibration_->cancelCameraCalibration();
    EXPECT_EQ(status(), "x");
}

// --- observations -----------------------------------------------------------------------

TEST_F(CameraCalibrationTest, RefusedRoundsLeaveTheRoundAwaitedAndItsTimeoutRunning) {
    // The edit receives the round and the sender, because one row forges who sent it while leaving
    // the round itself intact.
    struct Row {
        const char* what;
        std::function<void(DisplayCalibrationRound&, DeviceID&)> edit;
        std::string status;  // empty: the prefix of the bounds text
    };
    const Row rows[] = {
        {"sent by a display", [](auto&, DeviceID& sender) { sender = display(0); },
         kRoundMismatchText},
        {"names another camera",
         [](DisplayCalibrationRound& round, auto&) { round.cameraID = display(1); },
         kRoundMismatchText},
        {"another session",
         [](DisplayCalibrationRound& round, auto&) { round.sessionID = Uuid::random(); },
         kRoundMismatchText},
        {"another round",
         [](DisplayCalibrationRound& round, auto&) { round.roundID = Uuid::random(); },
         kRoundMismatchText},
        {"the camera among the displays",
         [](DisplayCalibrationRound& round, auto&) { round.observations[1].displayID = camera(); },
         kRoundMismatchText},
        {"a NaN corner",
         [](DisplayCalibrationRound& round, auto&) {
             // NaN compares false with both ends of a range, so a check written as "below or
             // above" would let it through. This row pins the refusal.
             round.observations[0].corners.topLeft.x = std::numeric_limits<double>::quiet_NaN();
         },
         ""},
        {"a display twice",
         [](DisplayCalibrationRound& round, auto&) {
             // The round still has its original number of observations, but one display is now
             // described twice.
             round.observations[1].displayID = round.observations[0].displayID;
         },
         ""},
        // The protocol's own check of a reference camera's round already
        // wants a steady hold on record; the evidence step then compares it
        // with the camera's ready report.
        {"no evidence",
         [](DisplayCalibrationRound& round, auto&) { round.referenceCaptureEvidence.reset(); }, ""},
        {"camera reconfigured since ready",
         [](DisplayCalibrationRound& round, auto&) {
             // The motion sample stays steady, so the round gets past the bounds check and fails
             // on the changed revision.
             round.referenceCaptureEvidence->cameraConfigurationRevision = Uuid::random();
         },
         kEvidenceText},
        {"an unsteady hold",
         [](DisplayCalibrationRound& round, auto&) {
             // 2.0 radians per second is about 115 degrees per second, far from a steady hold.
             round.referenceCaptureEvidence->handheldMotionSample.rotationRateRadiansPerSecond =
                 2.0;
         },
         ""},
    };
    for (const auto& row : rows) {
        CameraCalibrationRig rig;
        rig.twoDisplaysAndSensor();
        rig.calibration_->startCameraCalibration();
        // Taken before the bad round arrives, to show later that the same round is still awaited
        // and was not replaced by a new one.
        const auto awaited = rig.calibration_->activeCalibration()->currentRoundID;
        auto round = rig.worldRound();
        DeviceID sender = camera();
        row.edit(round, sender);
        rig.calibration_->handleCalibrationObservation(round, sender);
        // The bounds text goes on with a detail, so its beginning alone is compared. `rfind` with
        // position 0 can match at the very start only, which makes it a prefix test.
        if (row.status.empty())
            EXPECT_EQ(rig.status().rfind("허용 범위를 벗어난 보정 좌표를 차단했습니다: ", 0), 0u)
                << row.what << ": " << rig.status();
        else
            EXPECT_EQ(rig.status(), row.status) << row.what;
        // An accepted round would be reconciled within this delay. Letting it pass shows that the
        // refused one did not queue such a step.
        rig.mainActor_.advance(CameraCalibrationController::kReconciliationDelay);
        ASSERT_TRUE(rig.calibration_->activeCalibration()) << row.what;
        EXPECT_EQ(rig.calibration_->activeCalibration()->currentRoundID, awaited) << row.what;
        // A refused round does not cost the sender its connection, unlike a bad confirmation
        // answer later on.
        EXPECT_TRUE(rig.cleanedUp_.empty()) << row.what;

        // The timeout still ends the round 45 s after it began; nothing
        // partial counted, so no arrangement comes of it.
        rig.mainActor_.advance(CameraCalibrationController::kRoundTimeout);
        // The two advances add up to 45.45 s since the start, just past the 45 s limit.
        EXPECT_FALSE(rig.calibration_->activeCalibration()) << row.what;
        EXPECT_TRUE(rig.lastCommand<Finish>(camera())) << row.what;
        EXPECT_EQ(rig.status(), kNoArrangementText) << row.what;
        EXPECT_FALSE(rig.publisher_.state().calibrationProposal) << row.what;
    }
}

TEST_F(CameraCalibrationTest, AnAcceptedRoundCountsOnlyWhenTheDisplaysHeldStill) {
    twoDisplaysAndSensor();
    calibration_->startCameraCalibration();
    // Acceptance does not finish the round. It puts the round aside and changes the progress
    // detail until the display modes have been checked again.
    calibration_->handleCalibrationObservation(worldRound(), camera());
    EXPECT_EQ(publisher_.state().calibrationProgress->detail,
              "화면 방향과 해상도가 측정 동안 그대로인지 확인하는 중입니다.");
    // A second valid round within the 0.45 s is dropped without a word.
    setStatus("x");
    // This layout differs from the first one, with 300 in place of the world's offset of 40. The
    // first round stays the one under reconciliation.
    calibration_->handleCalibrationObservation(round({{0, 0}, {1366, 300}}), camera());
    EXPECT_EQ(status(), "x");
    // The display turns before the reconciliation.
    editRow(1, [](auto& row) { row.mode = DisplayMode{2048, 2732, 2.0, 60}; });
    // The modes are compared when the delay ends, so a turn after acceptance still voids the
    // coordinates. The session is then cancelled rather than finished, and no proposal appears.
    mainActor_.advance(CameraCalibrationController::kReconciliationDelay);
    EXPECT_FALSE(calibration_->activeCalibration());
    EXPECT_TRUE(lastCommand<Cancel>(camera()));
    EXPECT_EQ(
        status(),
        "측정 중 화면 방향 또는 해상도가 바뀌어 이전 좌표를 폐기했습니다. 화면 구성이 안정된 뒤 "
        "다시 측정하세요.");
    EXPECT_FALSE(publisher_.state().calibrationProposal);
}

TEST_F(CameraCalibrationTest, AReconciliationAfterACancelAndATimeoutAfterARestartDoNothing) {
    twoDisplaysAndSensor();
    calibration_->startCameraCalibration();
    // Leaves a reconciliation queued, which the cancel below has to make harmless.
    calibration_->handleCalibrationObservation(worldRound(), camera());
    // A display that leaves ends the session, because the arrangement could no longer cover the
    // measured set.
    calibration_->receiverCleanedUp(display(1));
    EXPECT_EQ(status(), kCancelledText);
    // The queued step now runs without a session; a changed status would mean that it acted
    // anyway.
    mainActor_.advance(CameraCalibrationController::kReconciliationDelay);
    EXPECT_EQ(status(), kCancelledText);

    // Restarted 10 s later: the first round's timeout passes without effect.
    calibration_->receiverCleanedUp(display(1));  // nothing runs: no-op
    // 0.45 s have passed since the first start, so the restart comes at 10.45 s.
    mainActor_.advance(std::chrono::seconds(10));
    calibration_->startCameraCalibration();
    ASSERT_TRUE(calibration_->activeCalibration());
    // Now at 50.45 s. The first round's timer fell due at 45 s, while the second round is 40 s old
    // and must survive it.
    mainActor_.advance(std::chrono::seconds(40));
    EXPECT_TRUE(calibration_->activeCalibration());
    // At 55.45 s the second round reaches its own 45 s and ends through its own timer.
    mainActor_.advance(std::chrono::seconds(5));
    EXPECT_FALSE(calibration_->activeCalibration());
    EXPECT_EQ(status(), kNoArrangementText);
}

TEST_F(CameraCalibrationTest, TheCameraLeavingCancelsNothingAndItsRoundTimesOut) {
    twoDisplaysAndSensor();
    calibration_->startCameraCalibration();
    // Losing the camera is treated differently from losing a display: the session goes on until
    // the round times out.
    calibration_->receiverCleanedUp(camera());
    EXPECT_TRUE(calibration_->activeCalibration());
    // Removed before the timeout, so finishing has to cope with a participant that has no
    // connection entry.
    pending_.erase(camera());
    mainActor_.advance(CameraCalibrationController::kRoundTimeout);
    EXPECT_FALSE(calibration_->activeCalibration());
    EXPECT_EQ(status(), kNoArrangementText);
}

TEST_F(CameraCalibrationTest, RefusalsOfTheCamera) {
    twoDisplaysAndSensor();
    calibration_->startCameraCalibration();
    const auto& active = *calibration_->activeCalibration();
    // The identifiers are copied because the last refusal ends the session that `active` refers
    // to.
    const Uuid session = active.session.id;
    const Uuid round = *active.currentRoundID;

    setStatus("x");
    // Each call has one wrong identifier and is otherwise valid, so both the session and the round
    // have to match.
    calibration_->handleCalibrationDeclined(Uuid::random(), round, camera(), camera());
    calibration_->handleCalibrationDeclined(session, Uuid::random(), camera(), camera());
    EXPECT_EQ(status(), "x");  // another session or round: ignored

    // The named camera and the sender must both be the session's camera. Each pair gets one of
    // them wrong; unlike a stale identifier, this is reported, but the session continues.
    for (const auto& [cameraID, sender] :
         {std::pair{display(0), camera()}, std::pair{camera(), display(0)}}) {
        calibration_->handleCalibrationDeclined(session, round, cameraID, sender);
        EXPECT_EQ(status(), "다른 기기의 카메라 보정을 거부하려는 메시지를 차단했습니다.");
        EXPECT_TRUE(calibration_->activeCalibration());
    }

    // The only camera refuses: the count is 0, and finishing replaces it at once.
    calibration_->handleCalibrationDeclined(session, round, camera(), camera());
    // Time has not been advanced, so the refusal itself ended the round without waiting for the
    // timeout.
    EXPECT_FALSE(calibration_->activeCalibration());
    EXPECT_TRUE(lastCommand<Finish>(display(0)));
    EXPECT_EQ(status(), kNoArrangementText);
}

// --- proposal, confirmation and application ---------------------------------------------

TEST_F(CameraCalibrationTest, TheMeasuredArrangementIsAppliedAfterEveryDisplayConfirmed) {
    twoDisplaysAndSensor();
    // Carries the session through to a published proposal, the state that the application tests
    // start from.
    measure();
    EXPECT_EQ(status(), kProposalReadyText);
    const auto proposal = publisher_.state().calibrationProposal;
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->referenceDisplayID, display(0));
    EXPECT_TRUE(lastCommand<Finish>(camera()));

    calibration_->applyCalibrationProposal();
    EXPECT_TRUE(publisher_.state().isValidatingCalibrationApplication);
    const auto requests = surfaceRequests();
    // One request for each display; the camera has no surface to confirm.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].receiverID, display(0));
    EXPECT_EQ(requests[1].displayMode, test::kTabletMode);
    // A second apply during the confirmation is answered with the waiting sentence, and the
    // application can still be completed afterwards.
    calibration_->applyCalibrationProposal();
    EXPECT_EQ(status(), "각 화면의 현재 상태를 확인하고 있습니다.");

    confirmAll();
    EXPECT_EQ(status(), kAppliedText);
    EXPECT_FALSE(publisher_.state().isValidatingCalibrationApplication);
    EXPECT_FALSE(publisher_.state().calibrationProposal);
    // Renewed once for the whole application, not once per display. The failed application further
    // down expects 0.
    EXPECT_EQ(generationRenewals_, 1);
    const auto a = row(0).calibratedOrigin;
    const auto b = row(1).calibratedOrigin;
    ASSERT_TRUE(a && b);
    // The world's relative offset, within a point.
    EXPECT_LE(std::abs(b->x - a->x - 1366), 1);
    EXPECT_LE(std::abs(b->y - a->y - 40), 1);
    for (std::size_t i : {0u, 1u}) {
        // The origin, its protection mark and the saved placement go together; an origin without
        // the other two would be an incomplete application.
        EXPECT_EQ(row(i).placementProtection, SpeakerDisplayPlacementProtection::cameraCalibrated);
        EXPECT_TRUE(saved(i));
    }
    // The arrangement stands clear of the computer's main display.
    EXPECT_GE(a->x, 1920);
}

TEST_F(CameraCalibrationTest, ConfirmationAnswers) {
    struct Row {
        const char* what;
        // The edit can change the answer, the accepted flag and the sender, the three inputs of
        // the response handler.
        std::function<void(CalibrationSurfaceValidation&, bool&, DeviceID&)> edit;
        std::string status;
        std::string cleanupReason;  // empty: the sender stays
    };
    // Each of these answers ends the application and keeps the proposal. A plain refusal leaves
    // the connection alone, while a malformed, forged or differing answer also gets its sender
    // cleaned up.
    const Row rows[] = {
        {"malformed",
         [](auto& validation, auto&, auto&) { validation.displayMode.pixelWidth = 10; },
         "올바르지 않은 화면 상태 확인 응답을 받아 자동 배치를 적용하지 않았습니다. 제안은 "
         "유지됩니다.",
         "올바르지 않은 화면 상태 확인 응답을 차단했습니다."},
        {"for another receiver", [](auto&, auto&, DeviceID& sender) { sender = display(1); },
         "인증된 기기와 화면 상태 응답의 신원이 달라 자동 배치를 적용하지 않았습니다.",
         "다른 기기의 화면 상태를 대신 확인하려는 응답을 차단했습니다."},
        {"refused by the receiver", [](auto&, bool& accepted, auto&) { accepted = false; },
         "확인 중 한 화면의 방향 또는 해상도가 바뀌어 자동 배치를 적용하지 않았습니다. 제안은 "
         "유지됩니다.",
         ""},
        {"differs from the request",
         [](auto& validation, auto&, auto&) { validation.displayMode.refreshRate = 120; },
         "화면 상태 확인 응답이 요청과 일치하지 않아 자동 배치를 적용하지 않았습니다.",
         "요청과 일치하지 않는 화면 상태 응답을 차단했습니다."},
    };
    for (const auto& row : rows) {
        CameraCalibrationRig rig;
        rig.twoDisplaysAndSensor();
        rig.measure();
        rig.calibration_->applyCalibrationProposal();
        // This request belongs to the first display, and the second never answers. One bad answer
        // is thus enough to end the confirmation for both.
        auto validation = rig.surfaceRequests().at(0);
        bool accepted = true;
        DeviceID sender = validation.receiverID;
        row.edit(validation, accepted, sender);
        rig.calibration_->handleCalibrationSurfaceValidationResponse(validation, accepted, sender);
        EXPECT_EQ(rig.status(), row.status) << row.what;
        EXPECT_FALSE(rig.calibration_->pendingCalibrationApplication()) << row.what;
        EXPECT_FALSE(rig.publisher_.state().isValidatingCalibrationApplication) << row.what;
        EXPECT_TRUE(rig.publisher_.state().calibrationProposal) << row.what;
        EXPECT_FALSE(rig.row(0).calibratedOrigin) << row.what;
        if (row.cleanupReason.empty()) {
            EXPECT_TRUE(rig.cleanedUp_.empty()) << row.what;
        } else {
            ASSERT_EQ(rig.cleanedUp_.size(), 1u) << row.what;
            // The cleanup hits the device that sent the answer, not the receiver it claimed to be.
            // In the forged row that is display 1.
            EXPECT_EQ(rig.cleanedUp_[0], (std::pair{sender, row.cleanupReason})) << row.what;
        }
    }
}

TEST_F(CameraCalibrationTest, LateAnswersAfterTheTimeoutAreIgnoredButMalformedOnesStillEnd) {
    twoDisplaysAndSensor();
    measure();
    calibration_->applyCalibrationProposal();
    const auto requests = surfaceRequests();
    // One of two displays has confirmed, which must not lead to a partial application when the
    // time runs out.
    calibration_->handleCalibrationSurfaceValidationResponse(requests[0], true, display(0));
    mainActor_.advance(CameraCalibrationController::kConfirmationTimeout);
    EXPECT_EQ(
        status(),
        "일부 화면의 상태 확인 시간이 초과되어 자동 배치를 적용하지 않았습니다. 연결을 확인한 "
        "뒤 다시 시도하세요.");
    EXPECT_TRUE(publisher_.state().calibrationProposal);

    // A well-formed answer that comes too late is ignored and does not count against the display.
    calibration_->handleCalibrationSurfaceValidationResponse(requests[1], true, display(1));
    EXPECT_TRUE(cleanedUp_.empty());
    EXPECT_FALSE(row(1).calibratedOrigin);
    auto malformed = requests[1];
    // A zero width makes the answer malformed. It is cleaned up although no confirmation is
    // pending, so that check cannot depend on a pending application.
    malformed.capabilities.nativeWidth = 0;
    calibration_->handleCalibrationSurfaceValidationResponse(malformed, true, display(1));
    EXPECT_EQ(cleanedUp_.size(), 1u);

    // Tried again: the earlier challenge no longer counts.
    sent_.clear();
    // With the old messages cleared, `confirmAll` works with the requests of this second attempt.
    calibration_->applyCalibrationProposal();
    // These answers fit the first attempt's requests. They must neither complete the new
    // confirmation nor end it, so the application is still pending after both.
    calibration_->handleCalibrationSurfaceValidationResponse(requests[0], true, display(0));
    calibration_->handleCalibrationSurfaceValidationResponse(requests[1], true, display(1));
    EXPECT_TRUE(calibration_->pendingCalibrationApplication());
    confirmAll();
    EXPECT_EQ(status(), kAppliedText);
}

TEST_F(CameraCalibrationTest, ApplyRefusals) {
    struct Row {
        const char* what;
        std::function<void(CameraCalibrationRig&)> edit;
        std::string status;
        bool proposalKept;
    };
    // A changed set of displays makes the measurement useless and drops the proposal. The other
    // conditions can pass, so they keep it for another try.
    const Row rows[] = {
        {"a third display connected", [](auto& rig) { rig.addDisplay(2); },
         "연결된 화면 구성이 측정 때와 달라 자동 배치를 적용하지 않았습니다.", false},
        {"a stream is being reconfigured", [](auto& rig) { rig.streamWork_ = true; },
         "모든 화면의 해상도 변경과 연결 준비가 끝난 뒤 다시 적용하세요. 기존 배치와 제안은 "
         "유지됩니다.",
         true},
        {"a new resolution without a first frame",
         [](auto& rig) { rig.editRow(1, [](auto& row) {
                             // The row takes the new size while the recorded first frame still
                             // belongs to the old one, so the display does not count as settled.
                             row.mode = {2048, 1536, 2.0, 60};
                         }); },
         "모든 화면의 해상도 변경과 연결 준비가 끝난 뒤 다시 적용하세요. 기존 배치와 제안은 "
         "유지됩니다.",
         true},
        {"a virtual display became the main display",
         [](auto& rig) {
             // Makes the topology name one of the manager's own virtual displays as the main
             // display, so the refusal comes from a fresh reading at the time of applying.
             auto reading = test::mainDisplayOnly();
             reading.mainDisplayID = rig.manager_->displays().begin()->second.displayID;
             rig.topology_->set(reading);
         },
         "자동 배치를 안전하게 확인할 수 없어 적용하지 않았습니다. 기존 배치와 제안은 "
         "유지됩니다.",
         true},
        {"a display's connection is gone", [](auto& rig) { rig.pending_.erase(display(1)); },
         // Its surface is unknown without its description.
         "모든 화면의 해상도 변경과 연결 준비가 끝난 뒤 다시 적용하세요. 기존 배치와 제안은 "
         "유지됩니다.",
         true},
    };
    for (const auto& row : rows) {
        CameraCalibrationRig rig;
        rig.twoDisplaysAndSensor();
        rig.measure();
        ASSERT_TRUE(rig.publisher_.state().calibrationProposal) << row.what;
        row.edit(rig);
        // Drops the messages of the measurement, so the empty request list below speaks for the
        // apply alone.
        rig.sent_.clear();
        rig.calibration_->applyCalibrationProposal();
        EXPECT_EQ(rig.status(), row.status) << row.what;
        EXPECT_EQ(rig.publisher_.state().calibrationProposal.has_value(), row.proposalKept)
            << row.what;
        EXPECT_TRUE(rig.surfaceRequests().empty()) << row.what;
        EXPECT_FALSE(rig.calibration_->pendingCalibrationApplication()) << row.what;
    }
}

TEST_F(CameraCalibrationTest, ASurfaceThatChangedWhileConfirmingKeepsTheLayout) {
    twoDisplaysAndSensor();
    measure();
    calibration_->applyCalibrationProposal();
    const auto requests = surfaceRequests();
    calibration_->handleCalibrationSurfaceValidationResponse(requests[0], true, display(0));
    // The receiver's panel changed and its new stream showed a frame.
    pending_.at(display(1)).descriptor->capabilities.nativeWidth = 2388;
    // The frame record changes along with the description, so the display looks settled again.
    // What remains is the difference from the surface that was asked about.
    knownGood_[display(1)].nativeSurface.width = 2388;
    // The answer matches its request exactly and would be the last one needed. The refusal
    // therefore comes from comparing the request with the current surface.
    calibration_->handleCalibrationSurfaceValidationResponse(requests[1], true, display(1));
    EXPECT_EQ(status(),
              "확인 중 화면 방향 또는 해상도가 바뀌어 자동 배치를 적용하지 않았습니다. 제안은 "
              "유지됩니다.");
    EXPECT_TRUE(publisher_.state().calibrationProposal);
    EXPECT_FALSE(row(1).calibratedOrigin);
}

TEST_F(CameraCalibrationTest, ValidatedProposalsThatDoNotFitOrDoNotHold) {
    twoDisplaysAndSensor();
    measure();
    // A copy, because the loop publishes edited proposals and some refusals clear the published
    // one.
    const DisplayCalibrationProposal measured = *publisher_.state().calibrationProposal;
    struct Row {
        const char* what;
        std::function<void(DisplayCalibrationProposal&)> edit;
        std::string status;
        bool proposalKept;
    };
    // The first two rows fail the check of the display set and lose the proposal. The last one
    // gets past that check and fails at placing the displays, which keeps it.
    const Row rows[] = {
        {"two placements for one display",
         [](auto& proposal) { proposal.placements.push_back(proposal.placements[0]); },
         "연결된 화면 구성이 측정 때와 달라 자동 배치를 적용하지 않았습니다.", false},
        {"the reference is not ordered",
         [](auto& proposal) { proposal.referenceDisplayID = camera(); },
         "연결된 화면 구성이 측정 때와 달라 자동 배치를 적용하지 않았습니다.", false},
        {"a placement for the reference instead",
         [](auto& proposal) { proposal.placements[0].displayID = display(0); },
         "자동 배치를 실제 컴퓨터 모니터와 겹치지 않게 놓을 수 없어 적용하지 않았습니다. 제안은 "
         "유지됩니다.",
         true},
    };
    // The rows share the fixture: the proposal is published anew each time, and a refusal must
    // leave the connected displays exactly as they were.
    for (const auto& row : rows) {
        auto proposal = measured;
        row.edit(proposal);
        publisher_.publish(
            [&](HostPublishedState& state) { state.calibrationProposal = proposal; });
        const auto before = publisher_.state().connectedDisplays;
        // Called directly, without the confirmation step, so the edited proposal reaches the final
        // checks unchanged.
        calibration_->applyValidatedCalibrationProposal(proposal);
        EXPECT_EQ(status(), row.status) << row.what;
        EXPECT_EQ(publisher_.state().calibrationProposal.has_value(), row.proposalKept) << row.what;
        EXPECT_EQ(publisher_.state().connectedDisplays, before) << row.what;
    }

    // A monitor where the cluster would go: the anchoring pushes it past.
    auto reading = test::mainDisplayOnly();
    // This monitor covers x from 1920 to 3200, so the first display must start at 3200 or beyond.
    reading.others.push_back({7, 1920, 0, 1280, 1024, false});
    topology_->set(reading);
    publisher_.publish([&](HostPublishedState& state) { state.calibrationProposal = measured; });
    calibration_->applyValidatedCalibrationProposal(measured);
    EXPECT_EQ(status(), kAppliedText);
    EXPECT_GE(row(0).calibratedOrigin->x, 1920 + 1280);
}

TEST_F(CameraCalibrationTest, AnOriginTheRefreshDoesNotKeepUndoesTheApplication) {
    twoDisplaysAndSensor();
    measure();
    const DisplayCalibrationProposal proposal = *publisher_.state().calibrationProposal;
    // A monitor appears where the cluster was anchored, just before the
    // refresh: the calibrated origins no longer fit, and the rows come back.
    const auto at = calibration_->anchoredOrigins(proposal).at(display(0));
    // Placed on the first display's computed origin and 2732 wide, so the new monitor overlaps the
    // spot chosen for the cluster.
    auto reading = test::mainDisplayOnly();
    reading.others.push_back({7, static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y),
                              1366 * 2, 1024, false});
    // The change has to come between anchoring and refresh. Set earlier, the monitor would be
    // taken into account and the cluster would just move past it, as in the previous test.
    beforeRefresh_ = [&] { topology_->set(reading); };
    calibration_->applyValidatedCalibrationProposal(proposal);
    // The middle of the message carries a variable reason, so its beginning and its end are
    // compared separately.
    EXPECT_EQ(status().rfind("자동 배치 적용 실패: ", 0), 0u) << status();
    EXPECT_EQ(
        status().substr(status().size() - std::string(" 기존 배치와 제안은 유지됩니다.").size()),
        " 기존 배치와 제안은 유지됩니다.");
    EXPECT_TRUE(publisher_.state().calibrationProposal);
    EXPECT_EQ(generationRenewals_, 0);
    // Both rows are checked, because a rollback that restored just one would leave a mixed
    // arrangement.
    for (std::size_t i : {0u, 1u}) {
        EXPECT_FALSE(row(i).calibratedOrigin);
        EXPECT_EQ(row(i).placementProtection, SpeakerDisplayPlacementProtection::automatic);
    }
}

TEST_F(CameraCalibrationTest, ReceiverEndsAndTheHostStop) {
    twoDisplaysAndSensor();
    measure();
    calibration_->applyCalibrationProposal();
    // Ends the pending confirmation but not the proposal; the cleanup that follows is what
    // discards it.
    calibration_->receiverDisconnectedByUser(display(1));
    EXPECT_FALSE(calibration_->pendingCalibrationApplication());
    EXPECT_TRUE(publisher_.state().calibrationProposal);  // the user's disconnect keeps it
    calibration_->receiverCleanedUp(display(1));
    EXPECT_FALSE(publisher_.state().calibrationProposal);

    // The keep action, and a stop while a calibration and a confirmation run.
    calibration_->startCameraCalibration();
    calibration_->stop();
    EXPECT_FALSE(calibration_->activeCalibration());
    EXPECT_TRUE(lastCommand<Cancel>(camera()));
    // Lets the stopped round's timer run out. The cancel sentence must remain, where a live round
    // would have ended with the one about no arrangement.
    mainActor_.advance(CameraCalibrationController::kRoundTimeout);
    EXPECT_EQ(status(), kCancelledText);
}

// The host stops while the displays confirm and the controller goes with the
// model: the confirmation timeout and the round timers still queued, and an
// answer that was already on its way, must find nothing to touch.
TEST_F(CameraCalibrationTest, AStopWhileConfirmingLeavesNothingForLateTimersOrAnswers) {
    twoDisplaysAndSensor();
    measure();
    calibration_->applyCalibrationProposal();
    const auto requests = surfaceRequests();
    ASSERT_EQ(requests.size(), 2u);
    // One display has confirmed, so the answer still on its way is the one that would complete the
    // application.
    calibration_->handleCalibrationSurfaceValidationResponse(requests[0], true,
                                                             requests[0].receiverID);
    calibration_->stop();
    EXPECT_FALSE(calibration_->pendingCalibrationApplication());
    EXPECT_FALSE(publisher_.state().isValidatingCalibrationApplication);
    // The text left by the stop is not pinned here; what matters is that nothing changes it
    // afterwards.
    const std::string stopped = status();
    // The late answer reaches a stopped host: nothing is applied.
    calibration_->handleCalibrationSurfaceValidationResponse(requests[1], true,
                                                             requests[1].receiverID);
    EXPECT_FALSE(row(0).calibratedOrigin);
    EXPECT_EQ(status(), stopped);

    // Observes the controller without owning it, so the check after the reset can tell whether
    // anything else still does.
    std::weak_ptr<CameraCalibrationController> gone = calibration_;
    calibration_.reset();
    ASSERT_TRUE(gone.expired()) << "the timers hold the controller weakly";
    // Runs past both timeouts with the controller already destroyed; a callback that used it
    // without checking would touch freed memory.
    mainActor_.advance(CameraCalibrationController::kConfirmationTimeout +
                       CameraCalibrationController::kRoundTimeout);
    EXPECT_EQ(status(), stopped);
    EXPECT_FALSE(row(1).calibratedOrigin);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
