#include "core/runtime/command_peer_room.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr std::uint64_t kMs = 1'000'000;

TEST(CommandPeerRoom, OnlyAConnectionIdleForTheGraceMakesRoomForAWaitingPeer) {
    using Peers = std::vector<CommandPeerRoom::Unanswered>;
    struct Case {
        const char* what;
        Peers unanswered;
        std::uint64_t now;
        std::optional<std::size_t> close;
        std::optional<std::uint64_t> askAgainAt;
    };
    const Case cases[] = {
        // Every connection is being answered: its end makes the room.
        {"all answered", {}, 5'000 * kMs, std::nullopt, std::nullopt},
        // A crowd that has just connected is writing its lines: none is
        // closed for the next one.
        {"fresh peers",
         {{100 * kMs, 0}, {100 * kMs, 1}, {100 * kMs, 2}},
         100 * kMs,
         std::nullopt,
         1'100 * kMs},
        {"just short of the grace", {{100 * kMs, 0}}, 1'100 * kMs - 1, std::nullopt, 1'100 * kMs},
        {"at the grace", {{100 * kMs, 0}}, 1'100 * kMs, 0, std::nullopt},
        // The one idle longest goes, not the one that sent a part later.
        {"idle longest",
         {{900 * kMs, 0}, {200 * kMs, 1}, {400 * kMs, 2}},
         3'000 * kMs,
         1,
         std::nullopt},
        // Of one instant, the one that came first.
        {"same instant", {{200 * kMs, 7}, {200 * kMs, 3}}, 3'000 * kMs, 1, std::nullopt},
        {"asks again when the idlest turns idle",
         {{900 * kMs, 0}, {600 * kMs, 1}},
         1'000 * kMs,
         std::nullopt,
         1'600 * kMs},
    };
    for (const auto& c : cases) {
        const auto decision = CommandPeerRoom::forWaitingPeer(c.unanswered, c.now);
        EXPECT_EQ(decision.close, c.close) << c.what;
        EXPECT_EQ(decision.askAgainAt, c.askAgainAt) << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
