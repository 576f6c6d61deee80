/*
 * Pins the scores and the ranking that TransportRouteSelector gives to candidate links. A table
 * checks score() on single candidates, then the later tests pass lists to orderedCandidates() and
 * check what comes back, mostly by identifier. The inputs are plain values built in memory, with
 * no sockets or clocks. The expected orders rest on the same base scores and penalties as the
 * table, so a change to one of those means working the orders out again.
 */
#include "transport/paths/transport_route_selector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The defaults describe an available link with nothing measured, so a test spells out only what it
// varies.
TransportRouteCandidate candidate(std::string id, LinkKind kind, TransportPathHealth health = {},
                                  bool available = true) {
    return {std::move(id), kind, health, available};
}

std::vector<std::string> identifiers(const std::vector<TransportRouteCandidate>& candidates) {
    std::vector<std::string> ids;
    for (const auto& c : candidates) ids.push_back(c.identifier);
    return ids;
}

TEST(TransportRouteSelectorScore, Terms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        LinkKind kind;
        // Filled by position: round trip, jitter, loss, failure count, constrained, expensive.
        // Swapping two fields of one type still compiles but tests another term.
        TransportPathHealth health;
        // Worked from the Wi-Fi base of 300: a round trip of 100 costs 0.75 * 100 = 75 and leaves
        // 225, while 400 would cost 300 but is held at 150. The NaN, negative and infinite
        // readings must cost nothing, which leaves 300.
        double expected;
    } const cases[] = {
        {"usb, nothing measured", LinkKind::usb, {}, 500},
        {"round trip capped", LinkKind::wifi, {400.0, {}, {}, 0, false, false}, 150},
        {"round trip 100", LinkKind::wifi, {100.0, {}, {}, 0, false, false}, 225},
        {"failures capped", LinkKind::wifi, {{}, {}, {}, 10, false, false}, -150},
        {"loss capped", LinkKind::wifi, {{}, {}, 150.0, 0, false, false}, -100},
        {"jitter capped", LinkKind::wifi, {{}, 300.0, {}, 0, false, false}, 100},
        {"expensive ethernet", LinkKind::thunderboltOrEthernet, {{}, {}, {}, 0, false, true}, 320},
        {"constrained", LinkKind::wifi, {{}, {}, {}, 0, true, false}, 120},
        {"NaN round trip", LinkKind::wifi, {nan, {}, {}, 0, false, false}, 300},
        {"negative round trip", LinkKind::wifi, {-5.0, {}, {}, 0, false, false}, 300},
        {"infinite jitter", LinkKind::wifi, {{}, inf, {}, 0, false, false}, 300},
        {"bluetooth", LinkKind::bluetoothAssisted, {}, 10},
    };
    for (const auto& c : cases) {
        // NaN compares equal to nothing, so one that leaked into a score would fail here as well.
        EXPECT_DOUBLE_EQ(TransportRouteSelector::score(candidate("r", c.kind, c.health)),
                         c.expected)
            << c.what;
    }
    // Unless it became 0, a negative count could raise a score instead of lowering it.
    EXPECT_EQ(TransportPathHealth::make({}, {}, {}, -3, false, false).recentFailureCount, 0);
}

TEST(TransportRouteSelectorOrder, DropsUnavailableAndBluetoothForMedia) {
    const std::vector<TransportRouteCandidate> input = {
        candidate("bt", LinkKind::bluetoothAssisted),
        candidate("wifi", LinkKind::wifi),
        candidate("gone", LinkKind::usb, {}, false),
        candidate("usb", LinkKind::usb),
        candidate("eth", LinkKind::thunderboltOrEthernet, {{}, {}, {}, 0, false, true}),
    };
    // Scores are usb 500, eth 400 - 80 = 320 for being expensive, wifi 300 and bt 10. The
    // unavailable "gone" would otherwise tie with usb.
    EXPECT_EQ(identifiers(TransportRouteSelector::orderedCandidates(
                  input, TransportPurpose::discoveryBootstrap)),
              (std::vector<std::string>{"usb", "eth", "wifi", "bt"}));
    EXPECT_EQ(identifiers(TransportRouteSelector::orderedCandidates(
                  input, TransportPurpose::realtimeDisplayAndAudio)),
              (std::vector<std::string>{"usb", "eth", "wifi"}));
    EXPECT_TRUE(TransportRouteSelector::orderedCandidates({}, TransportPurpose::discoveryBootstrap)
                    .empty());
    EXPECT_TRUE(
        TransportRouteSelector::orderedCandidates({candidate("x", LinkKind::usb, {}, false)},
                                                  TransportPurpose::discoveryBootstrap)
            .empty());
}

TEST(TransportRouteSelectorOrder, NearScoresFallBackToPriorityThenIdentifier) {
    // 300 - 0.75 * 0.00004 = 299.99997: within the resolution of 300.
    TransportPathHealth slightlySlower{0.00004, {}, {}, 0, false, false};
    // Wi-Fi with one failure (210) against other-with-nothing (100) and a
    // peer-to-peer link tuned to 210 as well.
    const std::vector<TransportRouteCandidate> input = {
        candidate("route10", LinkKind::wifi, slightlySlower),
        candidate("route2", LinkKind::wifi),
        candidate("p2p", LinkKind::peerToPeer, {{}, {}, {}, 0, false, false}),
        candidate("eth", LinkKind::thunderboltOrEthernet, {{}, 50.0, {}, 0, false, false}),
    };
    // eth scores 300 too, and its priority 400 puts it first among the 300s.
    EXPECT_EQ(identifiers(TransportRouteSelector::orderedCandidates(
                  input, TransportPurpose::discoveryBootstrap)),
              (std::vector<std::string>{"eth", "route2", "route10", "p2p"}));
}

TEST(TransportRouteSelectorOrder, ManyNearlyEqualScoresSortConsistently) {
    // A chain of scores each 0.00006 apart: "within 0.0001" would call
    // neighbours equal but the ends different, which is no ordering at all.
    std::vector<TransportRouteCandidate> input;
    for (int i = 0; i < 200; ++i) {
        // Dividing by 0.75 cancels the round trip weight, so candidate i scores 300 - i * 0.00006;
        // the last, i = 199, scores 299.98806.
        TransportPathHealth health{(i * 0.00006) / 0.75, {}, {}, 0, false, false};
        std::string id = "r";
        id += std::to_string(i);
        input.push_back(candidate(id, LinkKind::wifi, health));
    }
    const auto ordered =
        TransportRouteSelector::orderedCandidates(input, TransportPurpose::discoveryBootstrap);
    // The loop below compares only neighbours and would not notice a lost candidate.
    ASSERT_EQ(ordered.size(), input.size());
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        // Near ties may be ordered by something other than score, so a later candidate may score
        // higher by up to 0.0001.
        EXPECT_GE(TransportRouteSelector::score(ordered[i - 1]) + 0.0001,
                  TransportRouteSelector::score(ordered[i]));
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
