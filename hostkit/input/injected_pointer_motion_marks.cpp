/*
 * Keeps a short, time-ordered queue of points the host moved the pointer to, and matches seen
 * positions against it. Each public method works under the mutex, and all but withdraw() first
 * drop expired marks from the front.
 */
#include "hostkit/input/injected_pointer_motion_marks.hpp"

#include <cmath>
#include <iterator>

#include "core/runtime/clock.hpp"

namespace quorvel {

InjectedPointerMotionMarks::InjectedPointerMotionMarks(std::function<std::uint64_t()> now)
    : now_(now ? std::move(now) : [] { return SystemClock().uptimeNanoseconds(); }) {}

void InjectedPointerMotionMarks::dropExpired(std::uint64_t now) {
    const auto span = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(window).count());
    while (!marks_.empty() && now - marks_.front().at > span) marks_.pop_front();
}

void InjectedPointerMotionMarks::mark(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const std::uint64_t now = now_();
    std::lock_guard lock(mutex_);
    dropExpired(now);
    if (marks_.size() == capacity) marks_.pop_front();
    marks_.push_back({x, y, now});
}

void InjectedPointerMotionMarks::withdraw(double x, double y) {
    std::lock_guard lock(mutex_);
    for (auto mark = marks_.rbegin(); mark != marks_.rend(); ++mark) {
        // Compared exactly, without the tolerance: the caller passes the same doubles it gave
        // mark().
        if (mark->x != x || mark->y != y) continue;
        // A reverse iterator's base() is one element further on, so stepping once more gives the
        // mark itself.
        marks_.erase(std::next(mark).base());
        return;
    }
}

bool InjectedPointerMotionMarks::consume(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    const std::uint64_t now = now_();
    std::lock_guard lock(mutex_);
    dropExpired(now);
    for (auto mark = marks_.begin(); mark != marks_.end(); ++mark) {
        // A mark at 10.4 matches a seen 10 (0.4 apart) but not 9 (1.4 apart).
        if (std::fabs(mark->x - x) > tolerance || std::fabs(mark->y - y) > tolerance) continue;
        marks_.erase(marks_.begin(), mark + 1);
        return true;
    }
    return false;
}

std::size_t InjectedPointerMotionMarks::pending() {
    const std::uint64_t now = now_();
    std::lock_guard lock(mutex_);
    dropExpired(now);
    return marks_.size();
}

}  // namespace quorvel
