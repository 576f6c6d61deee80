// The room measurement through the whole host model: two simulated iPads and
// the sensor iPhone at the listening position in one simulated room, over
// their pairing sessions on virtual time. The room's colouring of each iPad
// at the iPhone judges the proposals; the user's approval gives each iPad
// its correction when the computer's sound starts, and the ambience check
// measures again once 30 minutes have passed.
#include <gtest/gtest.h>

#include "app/model/acoustic/automatic_ambience_maintenance.hpp"
#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "app/presenters/room_correction_presenter.hpp"
#include "tests/e2e/acoustic-road/acoustic_road.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Band = MaterialFrequencyBand;
using Classification = AcousticResponseClassification;

const AcousticBandCorrectionDecision& decisionOf(const AdaptiveAcousticCorrectionProposal& proposal,
                                                 Band band) {
    return proposal.decisions.at(static_cast<std::size_t>(band));
}

TEST(RoomMeasurementRoad, TheRoomsColouringBecomesEachIPadsApprovedCorrection) {
    RoadSpeaker leftSpeaker{"Left", -1.5, -40, -50, 0.04};
    leftSpeaker.outputLatencyMilliseconds = 12;
    RoadSpeaker rightSpeaker{"Right", 1.5, 40, 50, 0.06};
    rightSpeaker.outputLatencyMilliseconds = 30;
    AcousticRoad road({leftSpeaker, rightSpeaker}, std::nullopt, RoadPhone{});
    road.admitAll();
    road.admitPhone();
    // Each iPad reports its output latency to the computer's sound; the
    // measurement, which runs with the sound off, still times its node by it.
    road.model->setProgramAudioEnabled(true);
    ASSERT_TRUE(road.runUntil(
        [&] {
            return road.model->programAudio()->lastReportedOutputLatencyMilliseconds(road.id(0)) &&
                   road.model->programAudio()->lastReportedOutputLatencyMilliseconds(road.id(1));
        },
        10s))
        << road.state().programAudioStatus;
    road.model->setProgramAudioEnabled(false);
    road.settle();
    RoomBandColouring leftColouring;
    leftColouring.gainsDB[static_cast<std::size_t>(Band::mid)] = 4;
    RoomBandColouring rightColouring;
    rightColouring.gainsDB[static_cast<std::size_t>(Band::highMid)] = -3;
    road.room().colour(road.device(0), road.phoneDevice(), leftColouring);
    road.room().colour(road.device(1), road.phoneDevice(), rightColouring);

    auto& flow = road.flows().roomAcousticMeasurement();
    flow.start(false);
    ASSERT_TRUE(flow.active()) << road.state().roomAcousticMeasurementStatus;
    // The sound asked for during the run waits for its end.
    road.model->setProgramAudioEnabled(true);
    road.settle();
    EXPECT_FALSE(road.state().programAudioEnabled);
    EXPECT_EQ(road.state().programAudioStatus, "룸 음향 측정이 끝난 뒤 켜세요.");

    ASSERT_TRUE(road.runUntil([&] { return !flow.active(); }, 40s))
        << road.history(&HostPublishedState::roomAcousticMeasurementStatus) << road.lines();
    EXPECT_EQ(road.state().roomAcousticMeasurementStatus,
              "iPad 2대의 룸 EQ 제안을 만들었습니다. 사용자 승인 전에는 적용하지 않습니다.")
        << road.history(&HostPublishedState::roomAcousticMeasurementStatus) << road.lines();
    EXPECT_TRUE(road.showed(&HostPublishedState::roomAcousticMeasurementStatus,
                            "Listening iPhone에서 마이크 측정을 허용해 주세요."));
    EXPECT_TRUE(road.showed(&HostPublishedState::roomAcousticMeasurementStatus,
                            "다음 iPad 측정을 준비하는 중입니다."));

    const auto& measured = road.flows().roomCorrections().measuredSpeakers();
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_EQ(measured.at(road.id(0)).timing.outputPresentationLatencyMilliseconds, 12);
    EXPECT_EQ(measured.at(road.id(1)).timing.outputPresentationLatencyMilliseconds, 30);

    const auto& proposals = road.state().pendingRoomAcousticCorrectionProposals;
    ASSERT_EQ(proposals.size(), 2u);
    std::map<DeviceID, AdaptiveAcousticCorrectionProposal> byDevice;
    for (const auto& proposal : proposals) byDevice[proposal.speakerDeviceID] = proposal;
    const auto& left = byDevice.at(road.id(0));
    const auto& right = byDevice.at(road.id(1));
    EXPECT_EQ(decisionOf(left, Band::mid).classification, Classification::roomPeak);
    EXPECT_LT(decisionOf(left, Band::mid).correctionGainDB, -2);
    EXPECT_EQ(decisionOf(right, Band::highMid).classification, Classification::shallowDip);
    EXPECT_EQ(decisionOf(right, Band::highMid).correctionGainDB, 0.5);
    EXPECT_EQ(decisionOf(right, Band::mid).classification, Classification::neutral);

    // `room` lists each speaker's review and its six decisions.
    const std::string rows =
        roomCorrectionRows(road.flows().roomCorrections(),
                           [&](const DeviceID& id) { return deviceDisplayName(road.state(), id); });
    EXPECT_NE(rows.find("Left " + road.id(0).description() + ": awaitingUserApproval"),
              std::string::npos)
        << rows;
    EXPECT_NE(rows.find("mid roomPeak -"), std::string::npos) << rows;
    EXPECT_NE(rows.find("highMid shallowDip +0.5 dB"), std::string::npos) << rows;

    // The held start ran once the measurement was over.
    road.settle();
    EXPECT_TRUE(road.state().programAudioEnabled) << road.state().programAudioStatus;
    road.model->setProgramAudioEnabled(false);
    road.settle();

    auto& corrections = road.flows().roomCorrections();
    corrections.approveAll();
    EXPECT_EQ(roomCorrectionStatusText(road.state()),
              "기존 룸 EQ 2대 유지 · 새 제안을 승인하기 전에는 바꾸지 않습니다.");
    road.model->setProgramAudioEnabled(true);
    ASSERT_TRUE(road.runUntil([&] { return road.linesWith("room correction ") >= 2; }, 10s))
        << road.state().programAudioStatus << "\n"
        << road.lines();
    EXPECT_EQ(road.linesWith("Left: room correction " + left.revision.uuidString()), 1u);
    EXPECT_EQ(road.linesWith("Right: room correction " + right.revision.uuidString()), 1u);
    road.model->setProgramAudioEnabled(false);
    road.settle();

    // With both approvals in place the ambience check waits out its 30
    // minutes, then measures the room again by itself.
    const auto ambienceLine = &HostPublishedState::automaticAmbienceAdaptiveRuntimeStatus;
    road.model->setAutomaticAmbienceAdaptiveEnabled(true);
    road.settle();
    EXPECT_EQ(road.state().*ambienceLine, "다음 안전 점검 예정 · 약 30분 후");
    const std::uint64_t enabledAt = road.now();
    ASSERT_TRUE(road.runUntil([&] { return static_cast<bool>(flow.active()); }, 31min))
        << road.state().*ambienceLine;
    EXPECT_GE(road.now() - enabledAt, 1'800'000'000'000u);
    EXPECT_LT(road.now() - enabledAt, 1'801'000'000'000u);
    EXPECT_EQ(road.state().*ambienceLine,
              "점검 요청됨 · iPhone에서 현재 위치의 마이크 측정을 허용해 주세요.");
    EXPECT_TRUE(
        road.showed(&HostPublishedState::roomAcousticMeasurementStatus,
                    "주기 룸 점검을 위해 Listening iPhone에서 마이크 측정을 허용해 주세요."))
        << road.history(&HostPublishedState::roomAcousticMeasurementStatus);
    ASSERT_TRUE(road.runUntil([&] { return !flow.active(); }, 40s))
        << road.history(&HostPublishedState::roomAcousticMeasurementStatus) << road.lines();
    EXPECT_EQ(road.state().*ambienceLine,
              "주기 점검 완료 · 새 룸 EQ 제안은 승인 전까지 기존 값을 바꾸지 않습니다.");
    EXPECT_EQ(road.state().pendingRoomAcousticCorrectionProposals.size(), 2u);
    // The approvals stay until the new proposals are approved.
    EXPECT_EQ(roomCorrectionStatusText(road.state()),
              "룸 EQ 제안 검토 대기 · 사용자 승인 전에는 적용하지 않습니다.");
    EXPECT_EQ(road.flows().roomCorrections().approvedCount(), 2);
}

// A run the user starts with the ambience check on: every participant keeps
// the clock calibration the run bound it to until the run has ended, though
// it lasts longer than a clock's round, then the clocks go on; the check
// counts its next 30 minutes from this new baseline.
TEST(RoomMeasurementRoad, AManualRunHoldsItsClocksAndSetsTheBaseline) {
    AcousticRoad road(threeOnALine(), std::nullopt, RoadPhone{});
    road.admitAll();
    road.admitPhone();
    const auto ambienceLine = &HostPublishedState::automaticAmbienceAdaptiveRuntimeStatus;
    road.model->setAutomaticAmbienceAdaptiveEnabled(true);
    road.settle();
    EXPECT_EQ(road.state().*ambienceLine,
              "대기 · iPhone 최초 룸 측정과 승인된 기준 EQ가 필요합니다.");

    auto& flow = road.flows().roomAcousticMeasurement();
    const std::size_t calibrationsBefore = road.linesWith("device clock calibrated");
    const std::uint64_t startedAt = road.now();
    flow.start(false);
    ASSERT_TRUE(flow.active()) << road.state().roomAcousticMeasurementStatus;
    ASSERT_TRUE(road.runUntil([&] { return !flow.active(); }, 60s))
        << road.history(&HostPublishedState::roomAcousticMeasurementStatus) << road.lines();
    EXPECT_EQ(road.state().roomAcousticMeasurementStatus,
              "iPad 3대의 룸 EQ 제안을 만들었습니다. 사용자 승인 전에는 적용하지 않습니다.")
        << road.history(&HostPublishedState::roomAcousticMeasurementStatus) << road.lines();
    // Longer than a round of every clock: each would have been re-calibrated.
    EXPECT_GT(road.now() - startedAt,
              static_cast<std::uint64_t>(
                  std::chrono::nanoseconds(AcousticFlowsController::kRoundPause + 500ms).count()));
    EXPECT_EQ(road.linesWith("device clock calibrated"), calibrationsBefore) << road.lines();

    EXPECT_EQ(road.state().*ambienceLine,
              "새 기준 측정 완료 · 30분 후 다음 안전 점검을 예약합니다.");
    EXPECT_EQ(road.model->ambienceMaintenance().pendingDelayMilliseconds(), 1'800'000u);

    // Held no longer: the next rounds calibrate every clock again.
    ASSERT_TRUE(road.runUntil(
        [&] { return road.linesWith("device clock calibrated") >= calibrationsBefore + 4; },
        AcousticFlowsController::kRoundPause + 2s))
        << road.lines();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
