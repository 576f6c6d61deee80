/*
 * Reads the system's clocks, giving the two that count elapsed time as plain nanoseconds.
 */
#include "core/runtime/clock.hpp"

#include <time.h>

namespace quorvel {

namespace {

std::uint64_t read(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    // Seconds are widened before the multiplication, so it runs in 64 bits: 2 s and 5 ns give
    // 2,000,000,005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

std::uint64_t SystemClock::uptimeNanoseconds() const {
    return read(CLOCK_MONOTONIC);
}

std::uint64_t SystemClock::continuousNanoseconds() const {
    return read(CLOCK_BOOTTIME);
}

std::chrono::system_clock::time_point SystemClock::wallNow() const {
    return std::chrono::system_clock::now();
}

}  // namespace quorvel
