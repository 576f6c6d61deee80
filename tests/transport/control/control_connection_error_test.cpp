/*
 * Pins the small values around a control connection: the text of each error case, equality between
 * states, and the rule that turns a timeout in seconds into a timer delay. The tests call plain
 * functions, so they need no connection, runner or clock.
 */
#include "transport/control/control_connection_error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "transport/control/control_connection_state.hpp"
#include "transport/control/control_connection_timeouts.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(ControlConnectionError, EveryCaseHasItsOwnText) {
    std::set<std::string> texts;
    for (auto c : allCases<ControlConnectionErrorCase>()) {
        ControlConnectionError error(c);
        EXPECT_FALSE(error.description().empty());
        EXPECT_EQ(std::string(error.what()), std::string(error.description()));
        // The set drops duplicates, so two cases sharing a text would leave fewer than 11 entries.
        texts.insert(std::string(error.description()));
    }
    EXPECT_EQ(texts.size(), 11u);
    EXPECT_EQ(ControlConnectionError(ControlConnectionErrorCase::invalidFrameLength).description(),
              "올바르지 않은 제어 프레임 길이입니다.");
    EXPECT_EQ(ControlConnectionError(ControlConnectionErrorCase::establishedReadIdleTimedOut)
                  .description(),
              "제어 채널 응답 대기 시간이 만료되었습니다.");
}

TEST(ControlConnectionState, FailedStatesCompareByText) {
    EXPECT_EQ(ControlConnectionState::failed("a"), ControlConnectionState::failed("a"));
    // Two failed states with different texts are unequal although their kind is the same.
    EXPECT_NE(ControlConnectionState::failed("a"), ControlConnectionState::failed("b"));
    EXPECT_EQ(ControlConnectionState::ready(), ControlConnectionState::ready());
    EXPECT_NE(ControlConnectionState::ready(), ControlConnectionState::cancelled());
}

TEST(ControlConnectionTimeouts, OnlyPositiveFiniteValuesArmATimer) {
    // No value, zero, a negative number, NaN and infinity all mean that no timer is set.
    EXPECT_FALSE(armableDelay(std::nullopt));
    EXPECT_FALSE(armableDelay(0.0));
    EXPECT_FALSE(armableDelay(-1.0));
    EXPECT_FALSE(armableDelay(std::nan("")));
    EXPECT_FALSE(armableDelay(INFINITY));
    // Seconds become nanoseconds: 1e-9 s is exactly 1 ns and still counts as positive.
    EXPECT_EQ(armableDelay(1e-9), std::chrono::nanoseconds(1));
    EXPECT_EQ(armableDelay(30.0), std::chrono::seconds(30));
    // The host's limits, in seconds. Connection tests that use host() count on these numbers.
    auto host = ControlConnectionTimeouts::host();
    EXPECT_EQ(host.connectionReady, 15);
    EXPECT_EQ(host.handshake, 180);
    EXPECT_EQ(host.frameReadIdle, 10);
    EXPECT_EQ(host.heartbeatInterval, 2);
    EXPECT_EQ(host.establishedReadIdle, 30);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
