#pragma once

#include <chrono>
#include <cstdint>

namespace quorvel {

// The clocks the host reads. Uptime stops while the machine sleeps (the
// control connection, pairing and heartbeats use it); the continuous clock
// keeps counting through sleep (timers, throttles and grant ages that must
// include it); wall-clock dates are for records shown to or stored for people.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t uptimeNanoseconds() const = 0;
    virtual std::uint64_t continuousNanoseconds() const = 0;
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
};

// CLOCK_MONOTONIC, CLOCK_BOOTTIME and the system clock.
class SystemClock final : public Clock {
public:
    std::uint64_t uptimeNanoseconds() const override;
    std::uint64_t continuousNanoseconds() const override;
    std::chrono::system_clock::time_point wallNow() const override;
};

// A clock for tests that moves only when told.
class ManualClock final : public Clock {
public:
    std::uint64_t uptimeNanoseconds() const override { return uptime_; }
    std::uint64_t continuousNanoseconds() const override { return continuous_; }
    std::chrono::system_clock::time_point wallNow() const override { return wall_; }

    void advance(std::chrono::nanoseconds duration) {
        auto step = static_cast<std::uint64_t>(duration.count());
        uptime_ += step;
        continuous_ += step;
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    }
    // Sleep: the continuous clock and the wall clock move, uptime does not.
    void sleep(std::chrono::nanoseconds duration) {
        continuous_ += static_cast<std::uint64_t>(duration.count());
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    }
    void setWallNow(std::chrono::system_clock::time_point wall) { wall_ = wall; }

private:
    std::uint64_t uptime_ = 1'000'000'000;
    std::uint64_t continuous_ = 1'000'000'000;
    std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'800'000'000)};
};

}  // namespace quorvel
