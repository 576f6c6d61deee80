// The listener localization through the whole host model: two simulated
// iPads on a line and a listener standing nearer one of them, over their
// pairing sessions on virtual time. The room's truth says which end the
// listener is closer to; the host's line must say the same.
#include <gtest/gtest.h>

#include <string>

#include "app/model/acoustic/listener_localization_flow.hpp"
#include "app/presenters/host_app_model_command_target.hpp"
#include "app/presenters/host_command_channel.hpp"
#include "tests/e2e/acoustic-road/acoustic_road.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using ListeningFault = SimulatedListeningReceiver::Fault;
constexpr auto kListenLine = &HostPublishedState::listenerLocalizationStatus;

std::vector<RoadSpeaker> twoApart(std::vector<ListeningFault> rightFaults = {},
                                  std::vector<SimulatedSpeakerMove> rightMoves = {}) {
    return {{"Left", -1.5, -30, -40, 0.04},
            {"Right", 1.5, 25, 30, 0.05, {}, {}, std::move(rightFaults), std::move(rightMoves)}};
}

// The listener stands 1.2 m from Left and 2.5 m from Right.
constexpr RoomPoint kNearLeft{-0.8, 1.0, 0};

// Two iPads close to the access point: the quarter-millisecond hop keeps
// both common clocks within the 1.5 ms the direction needs.
void admitNearby(AcousticRoad& road) {
    road.setLinkLatency(250us);
    road.admitAll();
}

std::string listen(AcousticRoad& road) {
    HostAppModelCommandTarget target(*road.model, std::filesystem::temp_directory_path());
    const std::string reply = HostCommandChannel::handle("listen start", target);
    EXPECT_TRUE(
        road.runUntil([&] { return !road.flows().records().activeListenerLocalization; }, 40s))
        << road.history(kListenLine) << road.lines();
    return reply;
}

TEST(ListenerRoad, BothCuesNameTheEndTheListenerIsCloserTo) {
    AcousticRoad road(twoApart(), kNearLeft);
    admitNearby(road);
    EXPECT_EQ(listen(road), "2대에서 마이크 사용을 확인해 주세요. 이번 신호: ‘탁!’ 음성");
    const std::string first = road.state().listenerLocalizationStatus;
    EXPECT_EQ(first.rfind("두 마이크 방향 계산 · Left 쪽에 가까움 · 신뢰도 ", 0), 0u)
        << road.history(kListenLine) << road.lines();
    EXPECT_NE(first.find("이번 ‘탁!’ 음성, 다음 추천 박수"), std::string::npos) << first;
    ASSERT_TRUE(road.state().listenerLocalizationEstimate);
    ASSERT_TRUE(road.state().listenerLocalizationEstimate->directionHint);
    EXPECT_EQ(road.state().listenerLocalizationEstimate->directionHint->closerMicrophoneID,
              road.id(0));

    // The profile learned the plosive: the clap is asked for next.
    EXPECT_EQ(listen(road), "2대에서 마이크 사용을 확인해 주세요. 이번 신호: 박수");
    const std::string second = road.state().listenerLocalizationStatus;
    EXPECT_EQ(second.rfind("두 마이크 방향 계산 · Left 쪽에 가까움 · ", 0), 0u)
        << road.history(kListenLine) << road.lines();
    EXPECT_NE(second.find("이번 박수, 다음 추천 "), std::string::npos) << second;
    EXPECT_TRUE(road.h.memoryDefaults.data(listenerCueProfileKey({road.id(0), road.id(1)})));
}

// A moved iPad reports while it settles and again once it is still: the
// first report leaves it connected, the second raises its revision, and the
// next run binds the new revision.
TEST(ListenerRoad, AMovedSpeakerStaysAndIsHeardAtItsNewRevision) {
    SimulatedSpeakerMove move;
    move.startsAfter = 2s;
    AcousticRoad road(twoApart({}, {move}), kNearLeft);
    admitNearby(road);
    const DeviceID right = road.id(1);
    ASSERT_TRUE(road.runUntil(
        [&] {
            const auto& revisions = road.flows().listenerPlacementRevisions();
            return revisions.contains(right) && revisions.at(right) == 2;
        },
        20s))
        << road.history(kListenLine) << road.status();
    EXPECT_TRUE(road.model->pendingReceivers().contains(right)) << road.status();
    EXPECT_TRUE(road.showed(kListenLine,
                            "Right 이동 감지 · 기존 청취 위치 보정을 무효화했습니다. 안정된 뒤 "
                            "다시 측정하세요."))
        << road.history(kListenLine);
    listen(road);
    EXPECT_EQ(
        road.state().listenerLocalizationStatus.rfind("두 마이크 방향 계산 · Left 쪽에 가까움", 0),
        0u)
        << road.history(kListenLine) << road.lines();
}

TEST(ListenerRoad, ReceiverFaultsEndInTheirTexts) {
    struct Row {
        ListeningFault fault;
        std::string prefix;
    };
    const Row rows[] = {
        {ListeningFault::deny, "Right에서 사용자가 마이크 측정을 허용하지 않았습니다."},
        // A second arrival of the same receiver is ignored.
        {ListeningFault::secondObservation, "두 마이크 방향 계산 · Left 쪽에 가까움"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.prefix);
        AcousticRoad road(twoApart({row.fault}), kNearLeft);
        admitNearby(road);
        listen(road);
        EXPECT_EQ(road.state().listenerLocalizationStatus.rfind(row.prefix, 0), 0u)
            << road.history(kListenLine) << road.lines();
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
