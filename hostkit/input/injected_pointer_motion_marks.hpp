#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvel {

// Where the host's own poster last put the pointer, for a pointer source that
// sees only positions (Mutter's stream metadata carries no device): a position
// seen shortly after a move to it was the receiver's, any other the person's.
// The poster marks each point before it moves the pointer there; the source
// asks about each position it sees, which uses up that mark and every older
// one (the compositor may pass over some moves and show only the latest).
// Marks older than the window no longer count, and only the newest few are
// kept. Any thread.
class InjectedPointerMotionMarks {
public:
    // How near, in points, a seen position must be to a mark on each axis:
    // the compositor reports whole pixels of a point that need not be whole.
    static constexpr double tolerance = 1.0;
    // Mutter shows a move with the stream's next buffer, which on a loaded
    // machine comes late; a mark that outlives its move costs at most one
    // motion of the person's at that very point.
    static constexpr std::chrono::milliseconds window{1000};
    static constexpr std::size_t capacity = 64;

    // `now` reads the host's uptime clock in nanoseconds; by default the
    // system's.
    explicit InjectedPointerMotionMarks(std::function<std::uint64_t()> now = {});

    void mark(double x, double y);
    // Takes back the newest mark of (x, y): the move was not made.
    void withdraw(double x, double y);
    // Whether (x, y) is a marked point, using up the mark and the older ones.
    bool consume(double x, double y);
    // How many marks still count.
    std::size_t pending();

private:
    struct Mark {
        double x = 0;
        double y = 0;
        std::uint64_t at = 0;
    };
    void dropExpired(std::uint64_t now);

    const std::function<std::uint64_t()> now_;
    std::mutex mutex_;
    std::deque<Mark> marks_;  // oldest first
};

}  // namespace quorvel
