/*
 * Runs a discrete-event simulation in which closures queued by virtual time stand in for timers
 * and network traffic. Each receiver repeats rounds of probes, whose replies feed the clock
 * service shared by both; an update from it leads to a published calibration, which the receiver
 * applies and then acknowledges. Blocks run through the same queue and are measured against
 * whatever mappings are applied at that moment. Delays for both receivers come from one random
 * generator, so the order of events decides which message gets which draw. Results gather in a
 * member that run() does not clear, so use one object per run.
 */
#pragma once

// Two receivers of one speaker group, each with its own clock origin and
// drift, synchronized by the host's program-audio clock service over a seeded
// simulated network (virtual time, no sockets). Every 5 ms block gets one
// host presentation time; each receiver maps it through the calibration it
// applied and plays when its own clock reaches that instant. run() returns,
// per block, how far apart in true time the two receivers play it.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "core/clock/clock_synchronization_service.hpp"
#include "tests/support/clock_delay_profiles.hpp"

namespace quorvel::test {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1'000 * kMs;
constexpr std::uint64_t kHostStart = 40'000 * kSecond;
// A block handled at time t is due at t + 55 ms on the host's clock.
constexpr std::uint64_t kLead = 55 * kMs;
// One sample at 48 kHz.
constexpr double kOneSampleNanoseconds = 1e9 / 48'000.0;

// Positive drift means a fast clock: at +35 ppm it gains 35 microseconds per true second.
struct SpeakerClock {
    double driftPartsPerMillion;
    std::uint64_t origin;  // the receiver's reading at kHostStart
};

class GroupSimulation {
public:
    GroupSimulation(DelayProfile profile, std::uint64_t seed, std::array<SpeakerClock, 2> clocks)
        : profile_(std::move(profile)), random_(seed) {
        for (std::size_t k = 0; k < 2; ++k) {
            nodes_[k].clock = clocks[k];
            nodes_[k].id = DeviceID{Uuid::random()};
            nodes_[k].session = Uuid::random();
        }
    }

    // Agreement of every block played while both receivers stand on
    // acknowledged calibrations fitted over at least 5 s.
    std::vector<double> run(std::uint64_t duration) {
        // Must be set before the first at(), which drops whatever lies past it.
        end_ = kHostStart + duration;
        for (std::size_t k = 0; k < 2; ++k) {
            service_.beginSession(nodes_[k].id, nodes_[k].session,
                                  ClockSynchronizationTrigger::initialConnection, kHostStart);
            // The second receiver starts 20 ms later, so in the first round its probes fall midway
            // between the first one's, which are 40 ms apart.
            const std::uint64_t first = kHostStart + k * 20 * kMs;
            at(first, [this, k, first] { startRound(k, first); });
        }
        for (std::uint64_t t = kHostStart; t < end_; t += 5 * kMs) {
            at(t, [this, t] { playBlock(t); });
        }
        while (!events_.empty()) {
            // Copied and popped before it runs, because the action may push new events and so
            // rearrange the queue.
            Event event = events_.top();
            events_.pop();
            event.action();
        }
        return agreement_;
    }

private:
    struct Node {
        SpeakerClock clock{};
        DeviceID id;
        Uuid session;
        std::optional<DistributedAudioClockMapping> applied;
        std::optional<Uuid> lastPublished;
    };
    struct Event {
        std::uint64_t time;
        std::uint64_t order;
        std::function<void()> action;
        // Reversed on purpose: priority_queue serves the greatest element, which here is the
        // earliest time, and among equal times the one queued first.
        bool operator<(const Event& other) const {
            return time != other.time ? time > other.time : order > other.order;
        }
    };

    void at(std::uint64_t time, std::function<void()> action) {
        // Rounds reschedule themselves without end; dropping events past end_ is what lets the
        // queue run empty.
        if (time <= end_) events_.push({time, nextOrder_++, std::move(action)});
    }

    double drift(std::size_t k) const { return nodes_[k].clock.driftPartsPerMillion * 1e-6; }

    // Needs host >= kHostStart. At -20 ppm, 1 s gives a correction of -20,000 ns; the cast wraps
    // it to a huge unsigned value, and the addition wraps back to the right sum.
    std::uint64_t receiverTime(std::size_t k, std::uint64_t host) const {
        const std::uint64_t elapsed = host - kHostStart;
        return nodes_[k].clock.origin + elapsed +
               static_cast<std::uint64_t>(std::llround(static_cast<double>(elapsed) * drift(k)));
    }

    // True time (ns since kHostStart) at which receiver k's clock reads `reading`.
    double trueTimeOf(std::size_t k, std::uint64_t reading) const {
        const double sinceOrigin =
            static_cast<double>(reading) - static_cast<double>(nodes_[k].clock.origin);
        return sinceOrigin / (1.0 + drift(k));
    }

    // One round sends six probes at 0, 40, ... 200 ms and ends at 240 ms. The next starts 10 s
    // after that if the receiver is synchronized by then, otherwise 2 s after.
    void startRound(std::size_t k, std::uint64_t now) {
        Node& node = nodes_[k];
        service_.restartSessionIfFailed(node.id, node.session,
                                        ClockSynchronizationTrigger::manualRetry, now);
        service_.refresh(node.id, node.session, ClockSynchronizationTrigger::periodicRefresh);
        for (std::uint64_t i = 0; i < 6; ++i) {
            const std::uint64_t sendAt = now + i * 40 * kMs;
            at(sendAt, [this, k, sendAt] { sendProbe(k, sendAt); });
        }
        const std::uint64_t burstEnd = now + 240 * kMs;
        at(burstEnd, [this, k, burstEnd] {
            const bool playing = service_.isSynchronized(nodes_[k].id, nodes_[k].session, burstEnd);
            const std::uint64_t next = burstEnd + (playing ? 10 : 2) * kSecond;
            at(next, [this, k, next] { startRound(k, next); });
        });
    }

    void sendProbe(std::size_t k, std::uint64_t hostSent) {
        Node& node = nodes_[k];
        ClockSynchronizationProbeTicket ticket;
        try {
            ticket = service_.issueProbe(node.id, node.session, hostSent);
        } catch (const ClockSynchronizationError&) {
            // Only this probe is lost; the rest of the burst and the next round are already
            // scheduled on their own.
            return;
        }
        const OneWayDelays delays = profile_.draw(random_);
        const std::uint64_t processing = nanoseconds(random_.uniform(50'000.0, 300'000.0));
        // Delays and processing add up in true time, and only the receiver's two stamps are
        // converted to its drifting clock. With 3 ms forward, 0.2 ms processing and 4 ms back, the
        // host gets the reply 7.2 ms after sending.
        const std::uint64_t arrival = hostSent + delays.forward;
        const std::uint64_t received = receiverTime(k, arrival);
        const std::uint64_t replied = arrival + processing;
        const std::uint64_t sent = receiverTime(k, replied);
        const std::uint64_t hostReceived = replied + delays.back;
        at(hostReceived, [this, k, ticket, received, sent, hostReceived] {
            Node& n = nodes_[k];
            std::optional<ClockSynchronizationUpdate> update;
            try {
                update =
                    service_.recordReply(n.id, n.session, ticket.generation, ticket.sequence,
                                         ticket.hostSentNanoseconds, received, sent, hostReceived);
            } catch (const std::exception&) {
                return;
            }
            if (!update) return;
            const std::uint64_t publishAt = hostReceived + 100 * kMs;
            at(publishAt, [this, k, publishAt] { publish(k, publishAt); });
        });
    }

    void publish(std::size_t k, std::uint64_t now) {
        Node& node = nodes_[k];
        const auto pending = service_.pendingCalibration(node.id, node.session);
        // Several replies may each schedule a publish; comparing IDs keeps the same calibration
        // from being sent twice in a row.
        if (!pending || pending->calibrationID == node.lastPublished) return;
        node.lastPublished = pending->calibrationID;
        const OneWayDelays delays = profile_.draw(random_);
        const auto update = *pending;
        const std::uint64_t applied = now + delays.forward;
        // The receiver switches mapping one forward delay after publishing, and the host hears of
        // it only after the return delay.
        at(applied, [this, k, update] { nodes_[k].applied = update.mapping; });
        at(applied + delays.back, [this, k, update] {
            try {
                service_.acknowledgeCalibration(nodes_[k].id, nodes_[k].session, update.generation,
                                                update.calibrationID);
            } catch (const ClockSynchronizationError&) {
            }
        });
    }

    // A burst spans at most 200 ms, so the 5 s can only come from exchanges of different rounds.
    bool fitHasDrift(std::size_t k) const {
        const auto& exchanges = service_.nodes().at(nodes_[k].id).exchanges;
        if (exchanges.size() < 2) return false;
        auto [lowest, highest] = std::minmax_element(
            exchanges.begin(), exchanges.end(), [](const auto& a, const auto& b) {
                return a.hostSentNanoseconds < b.hostSentNanoseconds;
            });
        return highest->hostSentNanoseconds - lowest->hostSentNanoseconds >= 5 * kSecond;
    }

    void playBlock(std::uint64_t now) {
        double played[2];
        for (std::size_t k = 0; k < 2; ++k) {
            const Node& node = nodes_[k];
            if (!node.applied || !service_.isSynchronized(node.id, node.session, now) ||
                !fitHasDrift(k)) {
                // One unready receiver drops the block for both, so the results can hold fewer
                // entries than there were blocks, and an index is not a block number.
                return;
            }
            const auto instant = node.applied->receiverTime(now + kLead);
            if (!instant) return;
            played[k] = trueTimeOf(k, *instant);
        }
        agreement_.push_back(std::fabs(played[0] - played[1]));
    }

    DelayProfile profile_;
    Random random_;
    ClockSynchronizationService service_{ClockSynchronizationConfiguration::programAudioClock()};
    std::array<Node, 2> nodes_;
    std::priority_queue<Event> events_;
    std::uint64_t nextOrder_ = 0;
    std::uint64_t end_ = 0;
    std::vector<double> agreement_;
};

// Nearest-rank percentile: for 200 values and 0.5 the rank is 100, hence index 99. A fraction of 0
// is raised to rank 1, the smallest value. The values must not be empty and the fraction must not
// exceed 1.
inline double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// The issue's two receivers: +35 and -20 ppm, far-apart origins.
inline constexpr std::array<SpeakerClock, 2> kGroupClocks = {
    SpeakerClock{35.0, 7'777 * kSecond + 123'456'789},
    SpeakerClock{-20.0, 912 * kSecond + 987'654'321}};

}  // namespace quorvel::test
