/*
 * Finds the longest idle unanswered connection in one pass, then either names it for closing or
 * gives the time its grace ends.
 */
#include "core/runtime/command_peer_room.hpp"

#include <utility>

namespace quorvel {

CommandPeerRoom::Decision CommandPeerRoom::forWaitingPeer(std::span<const Unanswered> unanswered,
                                                          std::uint64_t now) {
    if (unanswered.empty()) return {};
    std::size_t idlest = 0;
    for (std::size_t i = 1; i < unanswered.size(); ++i) {
        const auto& peer = unanswered[i];
        const auto& best = unanswered[idlest];
        // The order counts only on a tie: of two peers last active at 100, order 4 goes before
        // order 7.
        if (std::pair(peer.lastActivity, peer.order) < std::pair(best.lastActivity, best.order)) {
            idlest = i;
        }
    }
    const auto grace = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(kIdleGrace).count());
    const std::uint64_t idleFrom = unanswered[idlest].lastActivity + grace;
    if (now >= idleFrom) return {idlest, std::nullopt};
    return {std::nullopt, idleFrom};
}

}  // namespace quorvel
