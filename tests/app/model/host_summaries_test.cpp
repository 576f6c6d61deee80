/*
 * Checks the functions that boil the published host state down to what the views show: counts,
 * sorted rows and one-line status texts. Some tests go through a whole model from the harness,
 * while others fill a HostPublishedState by hand and pass it straight to the function. The Korean
 * texts are compared whole, so a changed wording fails here. The last tests follow the head
 * pointer status through a model with a head motion source and one without.
 */
#include "app/model/summaries/host_summaries.hpp"

#include <gtest/gtest.h>

#include <random>

#include "app/model/connection/host_app_error.hpp"
#include "app/model/host_device_controls_snapshot.hpp"
#include "app/model/host_display_topology_error.hpp"
#include "app/model/summaries/speaker_row_order.hpp"
#include "host_app_model_fixture.hpp"
#include "hostkit/motion/in_process_head_motion_source.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::ModelHarness;

// Makes a ready session with a fresh random ID. The two numbers are role bit masks, so 3 sets the
// bits of both 1 and 2, and the active mask fills two of the summary's fields.
ConnectedDeviceSessionSummary row(std::string name, std::uint8_t requested, std::uint8_t active) {
    return {DeviceID{Uuid::random()},      std::move(name),
            DeviceSessionRoles(requested), DeviceSessionRoles(active),
            DeviceSessionRoles(active),    DeviceSessionConnectionPhase::ready};
}

TEST(HostSummaries, Counts) {
    ModelHarness harness;
    auto model = harness.makeModel();
    // Four sessions with a different role bit each; the three counts below, 2, 1 and 1, add up to
    // those four.
    model->setConnectedDeviceSessions(
        {row("a", 1, 1), row("b", 2, 2), row("c", 8, 8), row("d", 4, 4)});
    EXPECT_EQ(mediaSessionCount(model->state()), 2);
    EXPECT_EQ(inputControllerSessionCount(model->state()), 1);
    EXPECT_EQ(calibrationSensorSessionCount(model->state()), 1);
}

TEST(HostSummaries, ControlCenterNodesByLayoutOrderThenNameByValue) {
    ModelHarness harness;
    auto model = harness.makeModel();
    auto speaker10 = row("Speaker 10", 2, 2);
    // Asks for role 2 but has nothing active, which is what separates a node from an audio-only
    // row further down.
    auto speaker2 = row("Speaker 2", 2, 0);
    auto display = row("Zed", 1, 1);
    auto sensor = row("Sensor", 4, 4);
    model->setConnectedDeviceSessions({speaker10, sensor, display, speaker2});
    // The display row shares its ID with the session named Zed, and that joins the two. Zed has a
    // layout order and comes first; the speakers have no display row and follow by name, with the
    // number compared as a number, so 2 stands before 10. The sensor gets no node, which leaves
    // three.
    model->setConnectedDisplays({{display.id, "Zed", DisplayMode{}, StreamQualityProfile::automatic,
                                  DisplayPresentationMode::mirrored, 3}});
    auto nodes = controlCenterNodes(model->state());
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].name, "Zed");
    EXPECT_EQ(nodes[0].presentationMode, DisplayPresentationMode::mirrored);
    EXPECT_EQ(nodes[1].name, "Speaker 2");
    EXPECT_EQ(nodes[2].name, "Speaker 10");
    // Requested audio without active roles: a node, but not an audio-only row.
    auto audioOnly = audioOnlyDeviceSessionSummaries(model->state());
    ASSERT_EQ(audioOnly.size(), 1u);
    EXPECT_EQ(audioOnly[0].name, "Speaker 10");
}

// The recovery panel lists the paused devices where the trusted devices
// list them (the most recently verified first), not by name.
TEST(HostSummaries, PausedDevicesKeepTheTrustedDevicesOrder) {
    HostPublishedState state;
    state.automaticReconnectEnabled = true;
    TrustedPeerRecord zed, alpha, other;
    zed.deviceID = DeviceID::random();
    zed.displayName = "Zed iPad";
    alpha.deviceID = DeviceID::random();
    alpha.displayName = "Alpha iPad";
    other.deviceID = DeviceID::random();
    other.displayName = "Beta iPad";
    state.trustedDevices = {zed, other, alpha};
    // Lists the two devices in the opposite order to the trusted list and leaves Beta out. The
    // result must therefore come from filtering the trusted list: walking this one, or sorting by
    // name, would put Alpha first.
    state.automaticReconnectSuppressed = {alpha.deviceID, zed.deviceID};
    const auto paused = automaticConnectionPausedDevices(state);
    ASSERT_EQ(paused.size(), 2u);
    EXPECT_EQ(paused[0].displayName, "Zed iPad");
    EXPECT_EQ(paused[1].displayName, "Alpha iPad");
    // The suppressed devices are still recorded; the switch alone empties the list.
    state.automaticReconnectEnabled = false;
    EXPECT_TRUE(automaticConnectionPausedDevices(state).empty());
}

TEST(HostSummaries, ASpeakerPlanIsSummedUpInOneLine) {
    HostPublishedState state;
    const DeviceID a = DeviceID::random(), b = DeviceID::random(), c = DeviceID::random(),
                   d = DeviceID::random();
    // Device d has no session, yet the third case below still counts it: spatial candidates are
    // given as a number, here 2, and not by name.
    state.connectedDeviceSessions = {{a, "거실 iPad", {}, {}, {}, {}},
                                     {b, "주방 iPad", {}, {}, {}, {}},
                                     {c, "iPhone", {}, {}, {}, {}}};
    using Role = SpeakerIdentificationRole;
    auto plan = [](std::vector<SpeakerIdentificationAssignment> assignments) {
        return SpeakerIdentificationPlan{std::move(assignments),
                                         SpeakerIdentificationBasis::userSelection};
    };
    struct Case {
        SpeakerIdentificationPlan plan;
        std::string expected;
    };
    // A summary needs either internal stereo or both a left and a right. A left with one spatial
    // candidate but no right falls back to the same unconfirmed text as an empty plan.
    const Case cases[] = {
        {plan({{a, Role::internalStereo}}), "거실 iPad 기기 내 좌·우"},
        {plan({{b, Role::left}, {a, Role::right}}), "주방 iPad = 왼쪽 · 거실 iPad = 오른쪽"},
        {plan({{a, Role::left},
               {c, Role::spatialCandidate},
               {d, Role::spatialCandidate},
               {b, Role::right}}),
         "거실 iPad = 왼쪽 · 주방 iPad = 오른쪽 · 가운데 2대는 공간음향 보정 대기"},
        {plan({{a, Role::left}, {c, Role::spatialCandidate}}), "스피커 배치 미확인"},
        {plan({}), "스피커 배치 미확인"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(speakerIdentificationSummaryText(state, c.plan), c.expected);
    }
}

// The model's own errors are read in the status line: each is its text.
TEST(HostSummaries, TheModelsOwnErrorsAreTheirTexts) {
    // The number goes into the text with its sign, and code() hands it back separately. The
    // primary-display error further down has no number, so its code is empty.
    EXPECT_EQ(HostDisplayTopologyError::enumerationFailed(-67).description(),
              "컴퓨터의 실제 모니터 구성을 읽지 못했습니다(-67).");
    EXPECT_EQ(HostDisplayTopologyError::enumerationFailed(1000).code(), 1000);
    const auto primary = HostDisplayTopologyError::managedVirtualDisplayIsPrimary();
    EXPECT_EQ(primary.errorCase(), HostDisplayTopologyErrorCase::managedVirtualDisplayIsPrimary);
    EXPECT_FALSE(primary.code());
    EXPECT_STREQ(primary.what(),
                 "Brelvane 보조 화면을 컴퓨터의 주 디스플레이로 사용할 수 없습니다. 설정 > "
                 "디스플레이에서 실제 컴퓨터 모니터를 주 디스플레이로 되돌린 뒤 다시 시도하세요.");
    const std::pair<HostAppErrorCase, std::string> texts[] = {
        {HostAppErrorCase::identityUnavailable,
         "키링 기기 신원을 사용할 수 없어 연결을 시작할 수 없습니다."},
        {HostAppErrorCase::calibrationPlacementWasNotRetained,
         "측정된 화면 위치가 실제 배치에 그대로 유지되지 않았습니다."},
        {HostAppErrorCase::physicalMirrorSourceUnavailable,
         "컴퓨터 주 화면을 안전한 미러링 원본으로 선택할 수 없습니다."},
        {HostAppErrorCase::presentationSurfaceUnavailable,
         "수신 기기의 확장 화면 정보를 다시 만들 수 없습니다."},
    };
    for (const auto& [errorCase, text] : texts) {
        EXPECT_STREQ(HostAppError(errorCase).what(), text.c_str());
    }
}

// A row type of the test's own. sortSpeakerRows accepts it, so the sort works on rows of the
// caller's type and needs no session or published state.
struct SpeakerRow {
    std::optional<SurroundChannelRole> channelRole;
    std::string deviceName;
};

TEST(HostSummaries, LimitText) {
    HostPublishedState state;
    // Four sessions are connected, but just two of them count as media receivers, so the text is
    // still the one for a host within its limit.
    state.connectedDeviceSessions = {row("a", 1, 1), row("b", 2, 2), row("c", 8, 8),
                                     row("d", 4, 4)};
    EXPECT_EQ(receiverLimitSummary(state), "우선 지원·검증 · 최대 2대");
    state.multiReceiverBetaEnabled = true;
    EXPECT_EQ(receiverLimitSummary(state), "1·2대 우선 지원 · 베타에서 최대 4대");
    // The third session carries roles 1 and 2 together and counts once, which makes three
    // receivers. From there on the text reports the actual use, and switching the beta off below
    // does not change it.
    state.connectedDeviceSessions = {row("a", 1, 1), row("b", 2, 2), row("e", 3, 3)};
    EXPECT_EQ(receiverLimitSummary(state), "3·4대 베타 연결 사용 중 · 우선 지원 범위 밖");
    state.multiReceiverBetaEnabled = false;
    EXPECT_EQ(receiverLimitSummary(state), "3·4대 베타 연결 사용 중 · 우선 지원 범위 밖");
}

TEST(HostSummaries, RoomCorrectionLineFollowsTheApprovalsUnlessAProposalWaits) {
    using Phase = AdaptiveAcousticCorrectionReviewPhase;
    struct Case {
        int approved;
        Phase phase;
        const char* text;
    };
    // The approved count matters where no proposal is waiting: 2 approvals give the same text for
    // idle and rejected, while 0 approvals give a different one for each. A proposal awaiting
    // approval wins over the count, so 0 and 2 read alike there.
    const Case cases[] = {
        {0, Phase::idle, "룸 EQ 미적용 · iPhone 청취 위치 6대역 측정이 필요합니다."},
        {0, Phase::awaitingUserApproval,
         "룸 EQ 제안 검토 대기 · 사용자 승인 전에는 적용하지 않습니다."},
        {0, Phase::authorized, "룸 EQ 승인됨 · 배치와 출력 경로가 같은 동안만 유효합니다."},
        {0, Phase::rejected, "룸 EQ 제안을 사용하지 않고 Flat 상태를 유지합니다."},
        {0, Phase::invalidated,
         "배치 또는 출력 경로가 바뀌어 기존 룸 EQ를 폐기했습니다. 다시 측정해야 합니다."},
        {2, Phase::idle, "기존 룸 EQ 2대 유지 · 새 제안을 승인하기 전에는 바꾸지 않습니다."},
        {2, Phase::rejected, "기존 룸 EQ 2대 유지 · 새 제안을 승인하기 전에는 바꾸지 않습니다."},
        {2, Phase::awaitingUserApproval,
         "룸 EQ 제안 검토 대기 · 사용자 승인 전에는 적용하지 않습니다."},
    };
    for (const auto& c : cases) {
        HostPublishedState state;
        state.approvedRoomAcousticCorrectionCount = c.approved;
        state.adaptiveAcousticCorrectionReviewPhase = c.phase;
        EXPECT_EQ(roomCorrectionStatusText(state), c.text) << c.approved << caseName(c.phase);
    }
}

TEST(SpeakerRowOrder, RolesFirstInTheirOrderThenRowsWithoutARoleByName) {
    // The surround left role is missing from this list on purpose of the case below: its row A2
    // must still land in one fixed place.
    const std::vector<SurroundChannelRole> order = {SurroundChannelRole::frontLeft,
                                                    SurroundChannelRole::center,
                                                    SurroundChannelRole::frontRight};
    std::vector<SpeakerRow> rows = {{std::nullopt, "B"},
                                    {SurroundChannelRole::frontRight, "A"},
                                    {SurroundChannelRole::surroundLeft, "A2"},
                                    {std::nullopt, "A10"},
                                    {SurroundChannelRole::frontLeft, "Z"},
                                    {SurroundChannelRole::center, "M"}};
    // Every starting order gives the same result: the comparison is a strict
    // weak ordering, which the old role-only-when-both-have-one rule was not.
    std::vector<std::string> expected = {"Z", "M", "A", "A2", "A10", "B"};
    // A fixed seed repeats the same shuffles on each run, so a failing round can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::shuffle(rows.begin(), rows.end(), random);
        // Sorting a copy leaves rows shuffled, so the next round does not start from an already
        // sorted list.
        auto sorted = rows;
        sortSpeakerRows(sorted, order);
        std::vector<std::string> names;
        for (const auto& r : sorted) names.push_back(r.deviceName);
        ASSERT_EQ(names, expected);
    }
}

TEST(SpeakerRowOrder, AnEmptyRoleOrderSortsByNameOnly) {
    std::vector<SpeakerRow> rows = {{SurroundChannelRole::center, "b"},
                                    {std::nullopt, "a"},
                                    {SurroundChannelRole::frontLeft, "c"}};
    // With an empty order no role has a place in it, so rows with and without a role mix and the
    // name alone decides.
    sortSpeakerRows(rows, {});
    EXPECT_EQ(rows[0].deviceName, "a");
    EXPECT_EQ(rows[1].deviceName, "b");
    EXPECT_EQ(rows[2].deviceName, "c");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(HostSummaries, HeadPointerNeedsASecondScreen) {
    testing::ModelHarness harness;
    // The source and the setting go into the harness before the model is made. Without the source
    // the status would be the text about a missing tracker, as the next test shows.
    harness.headMotion = std::make_shared<InProcessHeadMotionSource>();
    harness.memoryDefaults.set("Quorvel.Host.HeadPointerFocusEnabled", true);
    auto model = harness.makeModel();
    EXPECT_EQ(model->state().headPointerFocusStatus,
              "보조 화면을 한 대 이상 연결하면 AirPods 방향 선택을 시작할 수 있습니다.");

    // A rename does not count as a change of the eligible screens.
    harness.settle();
    int notifications = 0;
    auto subscription = model->changes().subscribe([&] { ++notifications; });
    ConnectedDisplaySummary display{
        DeviceID{Uuid::random()},          "iPad", DisplayMode{}, StreamQualityProfile::automatic,
        DisplayPresentationMode::mirrored, 1};
    model->setConnectedDisplays({display});
    harness.settle();
    // The same ID with a new name. The expected 2 is one notification for the display's arrival
    // and one for the rename, each settled in its own turn.
    display.name = "Renamed";
    model->setConnectedDisplays({display});
    harness.settle();
    EXPECT_EQ(notifications, 2);
}

// A computer without any head tracker: the status says so from the start,
// and switching the feature on or off never asks for AirPods.
TEST(HostSummaries, WithoutAHeadTrackerTheHeadPointerSaysSo) {
    constexpr const char* kNoHeadTracker =
        "이 컴퓨터에는 머리 추적 장치가 없어 머리 방향으로 화면을 고를 수 없습니다.";
    // No head motion source is set on this harness, which is the whole difference from the test
    // above.
    testing::ModelHarness harness;
    auto model = harness.makeModel();
    EXPECT_EQ(model->state().headPointerFocusStatus, kNoHeadTracker);
    EXPECT_FALSE(model->deviceControlsSnapshot().hasHeadTracker);
    model->start();
    harness.settle();
    model->setHeadPointerFocusEnabled(true);
    harness.settle();
    EXPECT_EQ(model->state().headPointerFocusStatus, kNoHeadTracker);
    model->setHeadPointerFocusEnabled(false);
    harness.settle();
    EXPECT_EQ(model->state().headPointerFocusStatus, kNoHeadTracker);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
