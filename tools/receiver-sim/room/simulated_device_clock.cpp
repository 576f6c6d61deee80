/*
 * Answers the host's clock probes with two stamps read from a simulated clock, keeps the
 * calibration the host then sends, and converts instants through it. Messages enter through
 * `handle`, which passes them to `reply`, `apply` or `stop`; answers leave through `send_`. Both
 * conversions read the calibration through `current`, so they give none until `apply` has stored
 * one, and again once the device session has changed. The mutex guards that calibration, its count
 * and the jitter generator, and is released before `send_`, `onLine` or the session callback runs.
 */
#include "tools/receiver-sim/room/simulated_device_clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvel {

// `jitter_` is seeded from `options_`, not from the parameter, which has been moved from by then;
// this relies on `options_` being declared before `jitter_`.
SimulatedDeviceClock::SimulatedDeviceClock(Options options, Sender send)
    : options_(std::move(options)), send_(std::move(send)), jitter_(options_.jitterSeed) {}

std::uint64_t SimulatedDeviceClock::ownNow() const {
    if (!options_.room) return options_.uptime();
    const std::int64_t own = options_.room->hostTime(options_.device, options_.room->now());
    // A clock that runs behind the room can read zero or less early on, which would wrap as
    // unsigned. With the room at 2 ms and the device 5 ms behind, the reading is -3 ms and becomes
    // 1.
    return own > 0 ? static_cast<std::uint64_t>(own) : 1;
}

bool SimulatedDeviceClock::isOwnSession(const Uuid& sessionID, const DeviceID& receiverID) const {
    if (receiverID != options_.receiver) return false;
    // The session is asked for at each call, so a new or ended session counts from the next
    // message or conversion on. Without a callback or a session, nothing matches.
    const auto session = options_.deviceSession ? options_.deviceSession() : std::nullopt;
    return session && *session == sessionID;
}

void SimulatedDeviceClock::handle(const DeviceClockControl& control,
                                  std::optional<std::uint64_t> arrivedAt) {
    if (const auto* probe = std::get_if<DeviceClockControl::Probe>(&control.value)) {
        reply(probe->probe, arrivedAt);
    } else if (const auto* calibration =
                   std::get_if<DeviceClockControl::Calibration>(&control.value)) {
        apply(calibration->calibration);
    } else if (const auto* stopped = std::get_if<DeviceClockControl::Stop>(&control.value)) {
        stop(*stopped);
    }
}

void SimulatedDeviceClock::reply(const DeviceClockProbe& probe,
                                 std::optional<std::uint64_t> arrivedAt) {
    try {
        probe.validate();
    } catch (const std::exception&) {
        return;
    }
    if (!isOwnSession(probe.sessionID, probe.receiverID)) return;
    std::uint64_t late = 0;
    if (options_.jitterMilliseconds > 0) {
        std::lock_guard lock(mutex_);
        // Milliseconds become nanoseconds here: a jitter of 0.5 draws from 0 to 500,000. The lock
        // is needed because each draw changes the generator's state.
        std::uniform_real_distribution<double> spread(0, options_.jitterMilliseconds * 1e6);
        late = static_cast<std::uint64_t>(std::llround(spread(jitter_)));
    }
    std::uint64_t arrival = ownNow();
    if (options_.room && arrivedAt) {
        const std::int64_t own = options_.room->hostTime(options_.device, *arrivedAt);
        // The earlier of the two readings wins, so time spent waiting in a queue does not count as
        // travel: a probe taken in at 10 ms and handled at 14 ms is stamped 10 ms. The minimum
        // also keeps the stamp from lying after the present.
        arrival = std::min(arrival, own > 0 ? static_cast<std::uint64_t>(own) : 1);
    }
    const std::uint64_t received = arrival + late;
    // The send stamp stays at or after the arrival stamp even when jitter pushes the latter past
    // the clock, so the subtraction below cannot wrap. With the clock at 1,000,000, 200,000 of
    // jitter and 50,000 of processing, received is 1,200,000 and sent 1,250,000.
    const std::uint64_t sent = std::max(received + options_.processingNanoseconds, ownNow());
    // A probe that waited longer than the host lets a receiver hold one (a
    // loaded device) gets no reply: the host would end the connection over
    // it, and a probe left unanswered only costs that round.
    if (sent - received > DeviceClockMessageLimits::maximumReceiverProcessingNanoseconds) return;
    send_(ControlMessage::make<ControlMessage::Kind::deviceClockReply>(
        DeviceClockReply{probe.sessionID, probe.receiverID, probe.generation, probe.sequence,
                         probe.hostSentNanoseconds, received, sent}));
}

void SimulatedDeviceClock::apply(const DeviceClockCalibration& calibration) {
    try {
        calibration.validate();
    } catch (const std::exception&) {
        return;
    }
    if (!isOwnSession(calibration.sessionID, calibration.receiverID)) return;
    std::uint64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // Stored before the acknowledgement goes out, so that a command the host sends on
        // receiving it already finds the calibration. A later calibration replaces this one whole.
        acknowledged_ = Calibration{calibration.sessionID, calibration.generation,
                                    calibration.calibrationID, calibration.mapping};
        count = ++calibrationCount_;
    }
    send_(ControlMessage::make<ControlMessage::Kind::deviceClockAcknowledgement>(
        DeviceClockAcknowledgement{calibration.sessionID, calibration.receiverID,
                                   calibration.generation, calibration.calibrationID}));
    // The offset the host estimated, as its clock rows show it: the
    // device's reading at the reference instant minus that instant.
    const auto reference = calibration.mapping.hostReferenceNanoseconds;
    const auto mapped = calibration.mapping.receiverTime(reference);
    const double offset =
        mapped ? static_cast<double>(*mapped) - static_cast<double>(reference) : 0;
    // In a room every one, with what the device's clock truly was then, so
    // that a demonstration can judge the estimate; otherwise the first one
    // and then one in ten, as a clock re-calibrates every ten seconds.
    char line[128];
    if (options_.room) {
        const double truth =
            static_cast<double>(options_.room->hostTime(options_.device, reference) -
                                static_cast<std::int64_t>(reference));
        // Both offsets are positive when the device's clock is ahead. An estimate of +3.100 ms
        // beside a room value of +3.000 ms means the calibration is 0.1 ms off at the reference
        // instant.
        std::snprintf(line, sizeof line,
                      "device clock calibrated: offset %+.3f ms, %+.1f ppm, room %+.3f ms",
                      offset / 1e6, calibration.mapping.driftPartsPerMillion(), truth / 1e6);
        say(line);
    } else if (count == 1 || count % 10 == 0) {
        std::snprintf(line, sizeof line, "device clock calibrated: offset %+.3f ms, %+.1f ppm",
                      offset / 1e6, calibration.mapping.driftPartsPerMillion());
        say(line);
    }
}

void SimulatedDeviceClock::stop(const DeviceClockControl::Stop& stopped) {
    if (stopped.receiverID != options_.receiver) return;
    {
        std::lock_guard lock(mutex_);
        // The calibration ID plays no part: a stop ends whichever calibration of that session and
        // generation is held, while a late stop for an earlier generation leaves the newer one in
        // place.
        if (!acknowledged_ || acknowledged_->sessionID != stopped.sessionID ||
            acknowledged_->generation != stopped.generation) {
            return;
        }
        acknowledged_.reset();
    }
    say("device clock stopped");
}

std::optional<SimulatedDeviceClock::Calibration> SimulatedDeviceClock::current() const {
    std::optional<Calibration> calibration;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock so that the session callback below runs without it.
        calibration = acknowledged_;
    }
    // A calibration of an ended device session binds nothing.
    if (!calibration || !isOwnSession(calibration->sessionID, options_.receiver)) {
        return std::nullopt;
    }
    return calibration;
}

std::optional<SimulatedDeviceClock::Calibration> SimulatedDeviceClock::acknowledged() const {
    return current();
}

std::optional<std::uint64_t> SimulatedDeviceClock::receiverTime(std::uint64_t hostTime,
                                                                const Uuid& generation,
                                                                const Uuid& calibrationID) const {
    const auto calibration = current();
    // Both identifiers must match, so an instant bound to a calibration that has since been
    // replaced gives none instead of being converted through the newer mapping.
    if (!calibration || calibration->generation != generation ||
        calibration->calibrationID != calibrationID) {
        return std::nullopt;
    }
    return calibration->mapping.receiverTime(hostTime);
}

std::optional<std::uint64_t> SimulatedDeviceClock::hostTime(std::uint64_t receiverTime,
                                                            const Uuid& generation,
                                                            const Uuid& calibrationID) const {
    const auto calibration = current();
    if (!calibration || calibration->generation != generation ||
        calibration->calibrationID != calibrationID) {
        return std::nullopt;
    }
    return calibration->mapping.hostTime(receiverTime);
}

void SimulatedDeviceClock::say(const std::string& line) const {
    if (onLine) onLine(line);
}

}  // namespace quorvel
