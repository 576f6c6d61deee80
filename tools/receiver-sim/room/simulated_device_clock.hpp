#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "core/clock/device_clock_messages.hpp"
#include "core/protocol/control_message.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// The receiver's half of the device clock. It answers each probe of its own
// device session with the instants its own clock read when the probe came in
// and when the reply left (the room's offset and drift for the device, plus
// the world's jitter on the arrival stamp), applies each valid calibration of
// its session and acknowledges it, and forgets the calibration on the
// matching `stop`. Whatever else arrives is ignored.
//
// Every clock-bound start of the other halves (ranging, pulse, emission,
// listening) converts its host instants with `receiverTime`, which uses the
// calibration this half acknowledged, not the room's truth, and refuses a
// start bound to another generation or calibration.
//
// Threads: `handle` on the receiver's queue; the readings from any thread.
class SimulatedDeviceClock {
public:
    struct Options {
        DeviceID receiver;
        // The device's clock runs as the room says; without a room it reads
        // the computer's uptime.
        std::shared_ptr<SimulatedRoom> room;
        SimulatedRoom::DeviceIndex device = 0;
        std::function<std::uint64_t()> uptime;
        // The arrival stamp is late by up to this much, uniformly.
        double jitterMilliseconds = 0;
        std::uint64_t jitterSeed = 1;
        // How long the reply takes to leave at least.
        std::uint64_t processingNanoseconds = 50'000;
        // The receiver's current device session, if one has begun.
        std::function<std::optional<Uuid>()> deviceSession;
    };
    struct Calibration {
        Uuid sessionID;
        Uuid generation;
        Uuid calibrationID;
        DistributedAudioClockMapping mapping;
        bool operator==(const Calibration&) const = default;
    };
    using Sender = std::function<void(ControlMessage)>;

    SimulatedDeviceClock(Options options, Sender send);
    SimulatedDeviceClock(const SimulatedDeviceClock&) = delete;
    SimulatedDeviceClock& operator=(const SimulatedDeviceClock&) = delete;

    // A line for the receiver's own screen.
    std::function<void(const std::string&)> onLine;

    // `arrivedAt`: the instant (room time) its connection took the message
    // in, when known. A probe is stamped then, as a device stamps it where
    // it arrives, not once the receiver gets round to it; the reply's send
    // stamp is taken as it is made.
    void handle(const DeviceClockControl& control,
                std::optional<std::uint64_t> arrivedAt = std::nullopt);

    // The device's own clock now.
    std::uint64_t ownNow() const;
    // The calibration it acknowledged last, while its session lasts.
    std::optional<Calibration> acknowledged() const;
    // The own-clock instant of `hostTime` by the acknowledged calibration;
    // none when nothing is acknowledged, when `generation` or
    // `calibrationID` name another, or when the instant does not fit.
    std::optional<std::uint64_t> receiverTime(std::uint64_t hostTime, const Uuid& generation,
                                              const Uuid& calibrationID) const;
    // The host instant of an own-clock instant, by the same calibration.
    std::optional<std::uint64_t> hostTime(std::uint64_t receiverTime, const Uuid& generation,
                                          const Uuid& calibrationID) const;

private:
    bool isOwnSession(const Uuid& sessionID, const DeviceID& receiverID) const;
    void reply(const DeviceClockProbe& probe, std::optional<std::uint64_t> arrivedAt);
    void apply(const DeviceClockCalibration& calibration);
    void stop(const DeviceClockControl::Stop& stop);
    std::optional<Calibration> current() const;
    void say(const std::string& line) const;

    const Options options_;
    const Sender send_;
    mutable std::mutex mutex_;
    std::mt19937_64 jitter_;
    std::optional<Calibration> acknowledged_;
    std::uint64_t calibrationCount_ = 0;
};

}  // namespace quorvel
