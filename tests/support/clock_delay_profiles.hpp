#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

// Seeded one-way network delays of the clock exchange: the profiles a host
// meets on a cable, on Wi-Fi, on an asymmetric path and with a receiver
// radio in power save. The same streams on every machine.

namespace quorvel::test {

// splitmix64: the same stream on every machine and standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double low, double high) { return low + (high - low) * uniform(); }
    double normal() {
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    std::uint64_t state_;
};

// One-way delays in nanoseconds, host to receiver and back.
struct OneWayDelays {
    std::uint64_t forward;
    std::uint64_t back;
};

struct DelayProfile {
    const char* name;
    std::function<OneWayDelays(Random&)> draw;
};

std::uint64_t nanoseconds(double value) {
    return static_cast<std::uint64_t>(std::llround(std::max(value, 1'000.0)));
}

// Wired: 0.2 ms ± 0.05 round trip.
OneWayDelays wired(Random& random) {
    return {nanoseconds(100'000.0 + 25'000.0 * random.normal()),
            nanoseconds(100'000.0 + 25'000.0 * random.normal())};
}

// Wi-Fi: 3 ms one way at the median, a log-normal body and 5% of spikes with a
// Pareto tail (10 ms and up, capped at 500 ms), independently in each direction.
double wifiOneWay(Random& random) {
    double delay = 2e6 + 1e6 * std::exp(1.0 * random.normal());
    if (random.uniform() < 0.05)
        delay += std::min(10e6 / std::pow(1.0 - random.uniform(), 1 / 1.2), 500e6);
    return delay;
}
OneWayDelays wifi(Random& random) {
    return {nanoseconds(wifiOneWay(random)), nanoseconds(wifiOneWay(random))};
}

// Wired plus 3 ms more towards the receiver: a bias no four-timestamp exchange can see.
OneWayDelays asymmetric(Random& random) {
    OneWayDelays delays = wired(random);
    delays.forward += 3'000'000;
    return delays;
}

// A receiver radio in power save: 10 to 80 ms round trips, split at random.
OneWayDelays powerSave(Random& random) {
    const double roundTrip = random.uniform(10e6, 80e6);
    const double share = random.uniform(0.2, 0.8);
    return {nanoseconds(roundTrip * share), nanoseconds(roundTrip * (1.0 - share))};
}

}  // namespace quorvel::test
