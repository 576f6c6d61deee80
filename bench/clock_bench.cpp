/*
 * Measures clock estimation at two levels: the bare fit over 64 exchanges, and a full service
 * round of probe, reply and calibration. Both draw on a simulated link whose timestamps are
 * computed from a step counter, so no real clock is read and the input repeats from run to run.
 * The service round runs with two identifier sources.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/clock/clock_synchronization_service.hpp"
#include "core/clock/distributed_audio_clock_estimator.hpp"

namespace quorvel {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kHostStart = 50'000'000 * kMs;

// A receiver 12 s ahead drifting +35 ppm, with round trips that wander between
// 2 and 5 ms, probed six times per 10 s round.
struct Link {
    std::uint64_t sequence = 0;
    std::uint64_t step = 0;

    DistributedAudioClockExchange next() {
        ++sequence;
        ++step;
        // `step` is already 1 on the first call, so the first probe leaves 40 ms after the start
        // and step 6 opens the next round at 10,240 ms.
        const std::uint64_t sent = kHostStart + (step / 6) * 10'240 * kMs + (step % 6) * 40 * kMs;
        // Varies the trip without a random source: step 1 gives 7,919 % 3,000 = 1,919 µs, hence
        // 3.919 ms. The remainder stays below 3,000, so the trip stays under 5 ms.
        const std::uint64_t roundTrip = 2 * kMs + (step * 7'919 % 3'000) * 1'000;
        const std::uint64_t arrival = sent + roundTrip / 2;
        // Maps a host time to the receiver's clock, which reads 12 s at `kHostStart`. After 10.24
        // s the drift has added 358,400 ns.
        const auto receiver = [](std::uint64_t host) {
            const std::uint64_t elapsed = host - kHostStart;
            return 12'000 * kMs + elapsed +
                   static_cast<std::uint64_t>(std::llround(static_cast<double>(elapsed) * 35e-6));
        };
        // The receiver holds the probe for 100 µs before replying. The host's receive time
        // includes that hold, and the two legs are equal, so the path adds no asymmetry.
        return {sequence, sent, receiver(arrival), receiver(arrival + 100'000),
                sent + roundTrip + 100'000};
    }
};

void BM_EstimatorFit64(benchmark::State& state) {
    Link link;
    std::vector<DistributedAudioClockExchange> exchanges;
    for (int i = 0; i < 64; ++i) exchanges.push_back(link.next());
    for (auto _ : state) {
        auto estimation = DistributedAudioClockEstimator::estimate(exchanges);
        benchmark::DoNotOptimize(estimation);
    }
}
BENCHMARK(BM_EstimatorFit64);

// Issue a probe, record its reply into a full 64-exchange window, refit and
// produce the calibration (including drawing its identifier).
void serviceRound(benchmark::State& state, std::function<Uuid()> identifiers) {
    ClockSynchronizationService service(ClockSynchronizationConfiguration::programAudioClock(),
                                        std::move(identifiers));
    const DeviceID node = DeviceID::random();
    const Uuid session = Uuid::random();
    const Uuid generation =
        service.beginSession(node, session, ClockSynchronizationTrigger::initialConnection, 1);
    Link link;
    auto round = [&] {
        const auto exchange = link.next();
        // The service issues its own sequence number, and the reply must carry that one; the
        // link's `sequence` is not used here.
        const auto ticket = service.issueProbe(node, session, exchange.hostSentNanoseconds);
        return service.recordReply(
            node, session, generation, ticket.sequence, exchange.hostSentNanoseconds,
            exchange.receiverReceivedNanoseconds, exchange.receiverSentNanoseconds,
            exchange.hostReceivedNanoseconds);
    };
    // Fills the window before timing starts, so the first timed rounds do not fit fewer exchanges
    // than later ones.
    for (int i = 0; i < 64; ++i) round();
    for (auto _ : state) {
        auto update = round();
        // A round that yields no calibration marks the benchmark as failed, so a shortened path is
        // not reported as a fast result.
        if (!update) state.SkipWithError("no calibration");
        benchmark::DoNotOptimize(update);
    }
}
void BM_ServiceRound(benchmark::State& state) {
    serviceRound(state, Uuid::random);
}
BENCHMARK(BM_ServiceRound);

// The same round with a trivial identifier source: the share of the secure draw.
void BM_ServiceRoundFixedIdentifiers(benchmark::State& state) {
    serviceRound(state, [] { return Uuid(std::array<std::uint8_t, 16>{1}); });
}
BENCHMARK(BM_ServiceRoundFixedIdentifiers);

}  // namespace
}  // namespace quorvel
