#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvel {

// How a local command socket shares its few connections among its peers. A
// peer is accepted only while fewer than the socket's limit are open; beyond
// it the next peer waits in the socket's backlog, where its line already lies,
// and is taken as soon as a connection ends, so a crowd of short commands is
// answered in turn and none is turned away. The limit is for idle peers: an
// open connection whose line has not come within `kIdleGrace` of its last
// activity gives its place to a waiting peer (the one idle longest goes
// first), so idle peers hold a real command back for the grace at most, while
// a peer that has just connected and is still writing its line is never
// closed for a newcomer. Stateless; the socket passes its own table.
struct CommandPeerRoom {
    // Long enough for a client that a loaded machine descheduled between
    // connecting and writing its line.
    static constexpr std::chrono::milliseconds kIdleGrace{1000};

    // An open connection that has not sent its whole line yet.
    struct Unanswered {
        // When it connected or last sent a part of its line (nanoseconds of
        // the socket's clock), and the order it came in, which tells peers of
        // one instant apart.
        std::uint64_t lastActivity = 0;
        std::uint64_t order = 0;
    };

    struct Decision {
        // The connection to close now for the waiting peer (its index in the
        // table given), if any.
        std::optional<std::size_t> close;
        // When to ask again while none may be closed yet; absent when every
        // open connection is being answered, whose end makes the room.
        std::optional<std::uint64_t> askAgainAt;
    };

    // What a peer that waits while every connection is taken gets, given the
    // open connections that are still waiting for their line.
    static Decision forWaitingPeer(std::span<const Unanswered> unanswered, std::uint64_t now);
};

}  // namespace quorvel
