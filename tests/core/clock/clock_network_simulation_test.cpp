// A seeded, socket-free network simulation of the host's probe rounds against a
// receiver whose clock has its own origin and drifts by some parts per million.
// Each delay profile is run with several seeds; the test asserts what the
// estimator achieves against the receiver's true clock and prints the figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "core/clock/clock_arithmetic.hpp"
#include "core/clock/clock_synchronization_service.hpp"
#include "tests/support/clock_delay_profiles.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1'000 * kMs;
// The start is well above zero because the service refuses a session that begins at time zero.
constexpr std::uint64_t kHostStart = 50'000 * kSecond;
// The receiver's origin lies about 42,223 s behind the host's, so the true offset is large and
// negative.
constexpr std::uint64_t kReceiverStart = 7'777 * kSecond + 123'456'789;

using test::asymmetric;
using test::DelayProfile;
using test::nanoseconds;
using test::OneWayDelays;
using test::powerSave;
using test::Random;
using test::wifi;
using test::wired;

// The three estimate vectors grow together, one entry in each per update, so an index means the
// same estimate in all of them. The two error vectors are filled by the periodic sampling instead
// and have their own lengths.
struct SimulationResult {
    std::vector<double> errorMilliseconds;          // receiver's applied mapping, every 50 ms
    std::vector<double> settledErrorMilliseconds;   // the same, from 30 s on
    std::vector<double> estimateErrorMilliseconds;  // each estimate at its measurement time
    std::vector<double> estimateUncertaintyMilliseconds;
    std::vector<double> estimateConfidence;
    std::size_t samplesWithinUncertainty = 0;  // of the error samples
    std::size_t synchronizedSamples = 0;
    std::size_t samples = 0;
    std::optional<DistributedAudioSynchronizationErrorCase> lastFailure;
    ClockSynchronizationPhase finalPhase = ClockSynchronizationPhase::probing;
};

// The host's schedule: rounds of six probes 40 ms apart; 2 s after a round's
// burst while not yet synchronized, 10 s while playing. A calibration is
// published 100 ms after the fit that produced it; the receiver applies it when
// it arrives and acknowledges it.
class Simulation {
public:
    Simulation(DelayProfile profile, std::uint64_t seed, double driftPartsPerMillion,
               ClockSynchronizationConfiguration configuration)
        : profile_(std::move(profile)),
          random_(seed),
          drift_(driftPartsPerMillion * 1e-6),
          service_(configuration) {}

    // Call once per object, because results and service state build up in the members. The end
    // time must be set before anything is queued, since at() compares against it. Handling an
    // event may queue more, and the loop ends when none is left within the duration.
    SimulationResult run(std::uint64_t duration) {
        end_ = kHostStart + duration;
        generation_ = service_.beginSession(
            node_, session_, ClockSynchronizationTrigger::initialConnection, kHostStart);
        at(kHostStart, [this] { startRound(kHostStart); });
        for (std::uint64_t t = kHostStart; t < end_; t += 50 * kMs) {
            at(t, [this, t] { sample(t); });
        }
        while (!events_.empty()) {
            // The event is copied and popped before it runs, because its action may push into the
            // queue and would invalidate a reference to the top.
            Event event = events_.top();
            events_.pop();
            event.action();
        }
        const auto rows = service_.diagnostics(end_);
        result_.lastFailure = rows.front().lastEstimationFailure;
        result_.finalPhase = rows.front().phase;
        return result_;
    }

private:
    // The comparison is reversed because std::priority_queue yields its largest element and the
    // earliest event is wanted. At equal times the lower order number wins, so events queued first
    // run first and a seed gives the same sequence on each run.
    struct Event {
        std::uint64_t time;
        std::uint64_t order;
        std::function<void()> action;
        bool operator<(const Event& other) const {
            return time != other.time ? time > other.time : order > other.order;
        }
    };

    // Events after the end are dropped. Rounds keep scheduling their successors, so without this
    // test the queue would never empty.
    void at(std::uint64_t time, std::function<void()> action) {
        if (time <= end_) events_.push({time, nextOrder_++, std::move(action)});
    }

    // The host time must not precede the start, or the unsigned subtraction wraps. A negative
    // drift is also cast to unsigned, where adding it modulo 2^64 subtracts the right amount. At
    // 35 ppm, 600 s of host time put the receiver 21 ms ahead of its starting offset.
    std::uint64_t trueReceiverTime(std::uint64_t host) const {
        const std::uint64_t elapsed = host - kHostStart;
        return kReceiverStart + elapsed +
               static_cast<std::uint64_t>(std::llround(static_cast<double>(elapsed) * drift_));
    }

    // A failed session is restarted first, so that the new probes belong to the new generation.
    // The refresh then forgets probes still unanswered from the last round, which keeps them from
    // using up the pending limit; their late replies are refused.
    void startRound(std::uint64_t now) {
        if (auto restarted = service_.restartSessionIfFailed(
                node_, session_, ClockSynchronizationTrigger::manualRetry, now)) {
            generation_ = *restarted;
        }
        service_.refresh(node_, session_, ClockSynchronizationTrigger::periodicRefresh);
        // Probes leave at 0, 40, 80, 120, 160 and 200 ms, and the burst ends one interval after
        // the last.
        for (std::uint64_t i = 0; i < 6; ++i) {
            const std::uint64_t sendAt = now + i * 40 * kMs;
            at(sendAt, [this, sendAt] { sendProbe(sendAt); });
        }
        const std::uint64_t burstEnd = now + 240 * kMs;
        at(burstEnd, [this, burstEnd] {
            // The pause is chosen from the service's state at the end of the burst, so round
            // starts are either 2.24 s or 10.24 s apart.
            const bool playing = service_.isSynchronized(node_, session_, burstEnd);
            const std::uint64_t next = burstEnd + (playing ? 10 : 2) * kSecond;
            at(next, [this, next] { startRound(next); });
        });
    }

    // Plays one exchange on the host's time line: forward delay, receiver processing of 50 to 300
    // microseconds, return delay. Only the two receiver stamps pass through the receiver's clock.
    // The outcome is known at once, but the reply is queued for its arrival time so that the
    // service sees replies in the order they come in.
    void sendProbe(std::uint64_t hostSent) {
        ClockSynchronizationProbeTicket ticket;
        try {
            ticket = service_.issueProbe(node_, session_, hostSent);
        } catch (const ClockSynchronizationError&) {
            return;
        }
        // Probes and published calibrations draw from the same generator. An added draw or a
        // changed event order therefore shifts the later delays of the run and with them the
        // printed figures.
        const OneWayDelays delays = profile_.draw(random_);
        const std::uint64_t processing = nanoseconds(random_.uniform(50'000.0, 300'000.0));
        const std::uint64_t arrival = hostSent + delays.forward;
        const std::uint64_t received = trueReceiverTime(arrival);
        const std::uint64_t replied = arrival + processing;
        const std::uint64_t sent = trueReceiverTime(replied);
        const std::uint64_t hostReceived = replied + delays.back;
        at(hostReceived, [this, ticket, received, sent, hostReceived] {
            std::optional<ClockSynchronizationUpdate> update;
            try {
                update =
                    service_.recordReply(node_, session_, ticket.generation, ticket.sequence,
                                         ticket.hostSentNanoseconds, received, sent, hostReceived);
            } catch (const std::exception&) {
                return;  // a reply to a forgotten probe
            }
            // No update means there is nothing to publish, either because too few replies are in
            // the window or because the fit was refused.
            if (!update) return;
            const std::uint64_t measuredAt = update->estimate.measuredAtHostTime;
            // The estimate is judged at its own measurement time, before drift since then can add
            // to the error. It is recorded whether or not the receiver ever gets to apply it.
            result_.estimateErrorMilliseconds.push_back(
                errorMilliseconds(update->mapping, measuredAt));
            result_.estimateUncertaintyMilliseconds.push_back(
                update->mapping.uncertaintyMilliseconds);
            result_.estimateConfidence.push_back(update->mapping.confidence);
            const std::uint64_t publishAt = hostReceived + 100 * kMs;
            at(publishAt, [this, publishAt] { publish(publishAt); });
        });
    }

    // Sends whatever calibration is pending now, which need not be the one that scheduled the
    // call. With replies 40 ms apart, a fit made at 0 ms is looked at again at 100 ms, when those
    // of 40 and 80 ms may have replaced it.
    void publish(std::uint64_t now) {
        const auto pending = service_.pendingCalibration(node_, session_);
        // Several replies of one burst can lead here with the same calibration pending, so one
        // already sent is skipped.
        if (!pending || pending->calibrationID == lastPublished_) return;
        lastPublished_ = pending->calibrationID;
        const OneWayDelays delays = profile_.draw(random_);
        const std::uint64_t applied = now + delays.forward;
        const auto update = *pending;
        at(applied, [this, update] { receiverMapping_ = update.mapping; });
        // The acknowledgement travels back after the calibration has arrived, so the receiver uses
        // a mapping for one return delay before the host counts it as acknowledged.
        at(applied + delays.back, [this, update] {
            try {
                service_.acknowledgeCalibration(node_, session_, update.generation,
                                                update.calibrationID);
            } catch (const ClockSynchronizationError&) {
                // A newer calibration overtook this one; its own acknowledgement follows.
            }
        });
    }

    // A positive result means the mapping runs ahead of the receiver's true clock. A time the
    // mapping cannot convert gives infinity, which exceeds the limits and so shows up as a failure
    // instead of vanishing from the figures.
    double errorMilliseconds(const DistributedAudioClockMapping& mapping,
                             std::uint64_t host) const {
        const auto mapped = mapping.receiverTime(host);
        if (!mapped) return std::numeric_limits<double>::infinity();
        return signedDifference(*mapped, trueReceiverTime(host)) / 1e6;
    }

    // Only while the host stands behind the receiver's mapping: the receiver
    // applies what it was sent, the host vouches for it once acknowledged.
    void sample(std::uint64_t now) {
        // The sample is counted before the early returns, so the synchronized share is measured
        // against the whole run, while errors are collected only for the moments in use.
        ++result_.samples;
        if (!service_.isSynchronized(node_, session_, now)) return;
        ++result_.synchronizedSamples;
        if (!receiverMapping_) return;
        const double error = errorMilliseconds(*receiverMapping_, now);
        result_.errorMilliseconds.push_back(error);
        if (std::fabs(error) <= receiverMapping_->uncertaintyMilliseconds) {
            ++result_.samplesWithinUncertainty;
        }
        // Settled samples are also in the full list. With one sample each 50 ms, a 600 s run has
        // at most 11,400 of its 12,000 samples here.
        if (now >= kHostStart + 30 * kSecond) result_.settledErrorMilliseconds.push_back(error);
    }

    DelayProfile profile_;
    Random random_;
    double drift_;
    ClockSynchronizationService service_;
    DeviceID node_{Uuid::random()};
    Uuid session_ = Uuid::random();
    Uuid generation_;
    std::optional<Uuid> lastPublished_;
    // Set when a calibration arrives and kept until the next one, also across a session restart.
    // The sampling asks the service first, so a leftover mapping is not scored while the host
    // reports no synchronization.
    std::optional<DistributedAudioClockMapping> receiverMapping_;
    std::priority_queue<Event> events_;
    std::uint64_t nextOrder_ = 0;
    std::uint64_t end_ = 0;
    SimulationResult result_;
};

double percentileOfMagnitude(std::vector<double> values, double fraction) {
    // NaN compares false with any limit, so a run that produced no samples fails its percentile
    // check.
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    for (double& v : values) v = std::fabs(v);
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    // The rank is at least one, so a fraction of zero reads the first element and the index cannot
    // wrap.
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// Share of estimates whose error at measurement time lies within their own uncertainty. With no
// estimates it is 0, so the minimum the tests demand fails.
double boundedShare(const SimulationResult& result) {
    std::size_t bounded = 0;
    for (std::size_t i = 0; i < result.estimateErrorMilliseconds.size(); ++i) {
        if (std::fabs(result.estimateErrorMilliseconds[i]) <=
            result.estimateUncertaintyMilliseconds[i]) {
            ++bounded;
        }
    }
    return result.estimateErrorMilliseconds.empty()
               ? 0.0
               : static_cast<double>(bounded) /
                     static_cast<double>(result.estimateErrorMilliseconds.size());
}

// Differs from the share above in what it weighs: each sample in use counts, so a long-lived
// calibration counts many times and drift since its measurement is included.
double sampleBoundedShare(const SimulationResult& result) {
    return result.errorMilliseconds.empty()
               ? 0.0
               : static_cast<double>(result.samplesWithinUncertainty) /
                     static_cast<double>(result.errorMilliseconds.size());
}

// Seeds with their receivers' drift: both signs, up to a poor crystal's 50 ppm.
struct Run {
    std::uint64_t seed;
    double driftPartsPerMillion;
};
constexpr Run kRuns[] = {{11, 35.0}, {23, -20.0}, {37, 50.0}, {41, -45.0}};
// Long enough for drift to matter: at 50 ppm an uncorrected clock would move 30 ms in this time,
// far beyond the limits tested.
constexpr std::uint64_t kDuration = 600 * kSecond;

SimulationResult runProfile(const DelayProfile& profile, const Run& run,
                            ClockSynchronizationConfiguration configuration =
                                ClockSynchronizationConfiguration::programAudioClock()) {
    Simulation simulation(profile, run.seed, run.driftPartsPerMillion, configuration);
    SimulationResult result = simulation.run(kDuration);
    // The printed figures help when limits are tuned and decide nothing. Without estimates the
    // median is replaced by 0, and percentiles without samples print as NaN.
    std::printf(
        "[%s, floor %.2f, seed %llu, %+.0f ppm] p95 error %.4f ms (settled %.4f ms, max %.4f ms), "
        "uncertainty bounds %.1f%% of %zu estimates and %.1f%% of samples in use, "
        "median uncertainty %.3f ms, "
        "synchronized %.1f%% of samples\n",
        profile.name, configuration.minimumUsableConfidence,
        static_cast<unsigned long long>(run.seed), run.driftPartsPerMillion,
        percentileOfMagnitude(result.errorMilliseconds, 0.95),
        percentileOfMagnitude(result.settledErrorMilliseconds, 0.95),
        percentileOfMagnitude(result.errorMilliseconds, 1.0), 100.0 * boundedShare(result),
        result.estimateErrorMilliseconds.size(), 100.0 * sampleBoundedShare(result),
        result.estimateUncertaintyMilliseconds.empty()
            ? 0.0
            : median(result.estimateUncertaintyMilliseconds),
        result.samples ? 100.0 * static_cast<double>(result.synchronizedSamples) /
                             static_cast<double>(result.samples)
                       : 0.0);
    return result;
}

TEST(ClockNetworkSimulation, WiredStaysWithinAQuarterMillisecond) {
    for (const auto& run : kRuns) {
        const auto result = runProfile({"wired", wired}, run);
        // The limit covers the whole run, including the first calibrations made from a few closely
        // spaced replies.
        EXPECT_LE(percentileOfMagnitude(result.errorMilliseconds, 0.95), 0.25) << run.seed;
        EXPECT_GE(boundedShare(result), 0.95) << run.seed;
        EXPECT_GE(sampleBoundedShare(result), 0.95) << run.seed;
        // Integer arithmetic: of 12,000 samples, more than 10,800 must be synchronized.
        EXPECT_GT(result.synchronizedSamples, result.samples * 9 / 10) << run.seed;
    }
}

TEST(ClockNetworkSimulation, WifiStaysWithinTwoMillisecondsOnceDriftIsFitted) {
    for (const auto& run : kRuns) {
        const auto result = runProfile({"wifi", wifi}, run);
        // Samples from the first 30 s are left out here, since drift is hard to tell from delay
        // noise over a short span. The two bound checks below still cover them.
        EXPECT_LE(percentileOfMagnitude(result.settledErrorMilliseconds, 0.95), 2.0) << run.seed;
        EXPECT_GE(boundedShare(result), 0.95) << run.seed;
        EXPECT_GE(sampleBoundedShare(result), 0.95) << run.seed;
        EXPECT_GT(result.synchronizedSamples, result.samples * 8 / 10) << run.seed;
    }
}

// Host and receiver stamps reveal only the sum of the two delays, and the midpoint rule splits it
// evenly. A path 3 ms longer towards the receiver therefore moves the estimate by half of that.
TEST(ClockNetworkSimulation, AsymmetricBiasStaysWithinReportedUncertainty) {
    for (const auto& run : kRuns) {
        const auto result = runProfile({"asymmetric", asymmetric}, run);
        // Stops the test here when there are no estimates, because the median below needs at least
        // one value.
        ASSERT_FALSE(result.estimateErrorMilliseconds.empty());
        // The hidden 3 ms shows as a 1.5 ms bias: never visible, always inside the bound.
        EXPECT_NEAR(median(result.estimateErrorMilliseconds), 1.5, 0.1) << run.seed;
        EXPECT_EQ(boundedShare(result), 1.0) << run.seed;
        EXPECT_GE(sampleBoundedShare(result), 0.95) << run.seed;
    }
}

// The device clock (floor 0.25) refuses power-save round trips outright. The
// program-audio clock (floor 0.15) refuses nearly always, but the estimator
// lets through a rare round in which three of six replies came back in about
// 11 ms: its uncertainty is just under the 8 ms limit and its confidence just
// over 0.15, so that calibration is used until the next round refits. Such a
// calibration is honest (its true error lies inside its uncertainty) but poor.
TEST(ClockNetworkSimulation, PowerSaveIsRefusedNotSynchronized) {
    for (const auto& run : kRuns) {
        const auto device = runProfile({"power-save", powerSave}, run,
                                       ClockSynchronizationConfiguration::deviceClock());
        // The unsigned zero demands that not even one sample found the device clock usable.
        EXPECT_EQ(device.synchronizedSamples, 0u) << run.seed;
        EXPECT_NE(device.finalPhase, ClockSynchronizationPhase::synchronized) << run.seed;
        EXPECT_EQ(device.lastFailure,
                  DistributedAudioSynchronizationErrorCase::excessiveClockUncertainty)
            << run.seed;
        for (double confidence : device.estimateConfidence) EXPECT_LT(confidence, 0.25);

        const auto audio = runProfile({"power-save", powerSave}, run);
        // With 12,000 samples the limit is 240, or less than 12 s of the 600 s run.
        EXPECT_LT(audio.synchronizedSamples, audio.samples / 50) << run.seed;
        EXPECT_LE(audio.estimateErrorMilliseconds.size(), 2u) << run.seed;
        // The loop may run zero times, as a run without any accepted round is also a pass. When
        // there is an estimate, it must admit its poor quality through a wide uncertainty and a
        // low confidence.
        for (std::size_t i = 0; i < audio.estimateErrorMilliseconds.size(); ++i) {
            EXPECT_GT(audio.estimateUncertaintyMilliseconds[i], 7.0) << run.seed;
            EXPECT_LT(audio.estimateConfidence[i], 0.25) << run.seed;
            EXPECT_LE(std::fabs(audio.estimateErrorMilliseconds[i]),
                      audio.estimateUncertaintyMilliseconds[i])
                << run.seed;
        }
        EXPECT_EQ(audio.lastFailure,
                  DistributedAudioSynchronizationErrorCase::excessiveClockUncertainty)
            << run.seed;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
