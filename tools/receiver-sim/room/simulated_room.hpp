#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/skin/material_frequency_band.hpp"

namespace quorvel {

// One place in the room, in metres.
struct RoomPoint {
    double x = 0;
    double y = 0;
    double z = 0;

    double distanceTo(const RoomPoint& other) const;
    bool operator==(const RoomPoint&) const = default;
};

// A reflection a microphone hears after the direct sound: `delayMilliseconds`
// later, at `gain` of the direct sound's amplitude.
struct RoomReflection {
    double delayMilliseconds = 0;
    double gain = 0;

    bool operator==(const RoomReflection&) const = default;
};

// How the room colours what one speaker sends to one microphone: a gain in
// dB for each of the six bands, in band order. Frequencies outside the
// bands pass unchanged.
struct RoomBandColouring {
    std::array<double, 6> gainsDB{};

    double gainDB(MaterialFrequencyBand band) const {
        return gainsDB[static_cast<std::size_t>(band)];
    }
    bool isFlat() const;
    bool operator==(const RoomBandColouring&) const = default;
};

// What the room knows of one device: where it stands, how its speaker and
// microphone sit and lag, how its clocks run, and what its microphone hears
// besides the sound.
struct RoomDevice {
    RoomPoint place;
    double speakerToMicrophoneMeters = 0.1;
    // What the route really adds, and what the device says it adds.
    double inputLatencySeconds = 0.005;
    double outputLatencySeconds = 0.010;
    double reportedInputLatencySeconds = 0.005;
    double reportedOutputLatencySeconds = 0.010;
    double nominalSampleRateHz = 48000;
    // The audio sample clock's error against room time.
    double sampleClockPPM = 0;
    // The device's own host clock: offset from the computer's and drift.
    double hostClockOffsetMilliseconds = 0;
    double hostClockDriftPPM = 0;
    // How late, at most, the device stamps a probe's arrival.
    double hostClockJitterMilliseconds = 0;
    // White noise at the microphone, and its seed.
    double noiseRMS = 1e-4;
    std::uint64_t noiseSeed = 1;
    std::vector<RoomReflection> reflections;

    bool operator==(const RoomDevice&) const = default;
};

// The acoustic room shared by the simulated receivers of one process. Every
// microphone hears every emission, its own device's too: after the distance
// ÷ the speed of sound plus the emitter's output latency, at 1/r of the
// emitted amplitude (as heard at 1 m), with the microphone's reflections
// and noise, each path coloured by the pair's band gains (a zero-phase
// filter, so colouring moves no arrival), sampled on the microphone's own clock by windowed-sinc
// interpolation of the emitter's samples. The index convention the devices
// rely on: a sample a device plays at sample time s leaves its speaker
// `outputLatencySeconds` after the instant its clock reads s, and a sound
// reaching its microphone at t lands at the sample time of t +
// `inputLatencySeconds`.
//
// Room time is the computer's host clock (uptime nanoseconds) as `now`
// reads it; a capture is rendered once room time has passed its end, so
// every emission that falls into it has been scheduled.
//
// Threads: every method may be called from any thread.
class SimulatedRoom {
public:
    using DeviceIndex = std::size_t;
    static constexpr double kDefaultSpeedOfSound = 343;
    // Taps on each side of the interpolated sample.
    static constexpr int kInterpolationHalfWidth = 16;

    explicit SimulatedRoom(std::function<std::uint64_t()> now,
                           double speedOfSoundMetersPerSecond = kDefaultSpeedOfSound);

    DeviceIndex addDevice(RoomDevice device);
    void replaceDevice(DeviceIndex index, RoomDevice device);
    RoomDevice device(DeviceIndex index) const;
    // What `speaker` sends to `microphone` is coloured from now on; a flat
    // colouring takes it off.
    void colour(DeviceIndex speaker, DeviceIndex microphone, RoomBandColouring colouring);
    std::uint64_t now() const { return now_(); }
    double speedOfSound() const { return speedOfSound_; }

    // The device's clocks against room time.
    std::int64_t hostTime(DeviceIndex index, std::uint64_t roomTime) const;
    std::uint64_t roomTimeOfHostTime(DeviceIndex index, std::int64_t hostTime) const;
    double trueSampleRate(DeviceIndex index) const;
    // The sample clock reads 0 at room time 0.
    double sampleTimeAt(DeviceIndex index, std::uint64_t roomTime) const;
    std::uint64_t roomTimeOfSample(DeviceIndex index, std::int64_t sampleTime) const;

    // The device plays `samples` (at its nominal rate, full scale ±1, as
    // heard at 1 m) from sample time `startSampleTime` on.
    void emit(DeviceIndex emitter, std::int64_t startSampleTime, std::vector<float> samples);
    // Calls off an emission that has not begun to play; one that has is
    // already in the air.
    void retract(DeviceIndex emitter, std::int64_t startSampleTime);
    // What the device's microphone captured over `count` samples from
    // `startSampleTime` on. Call once room time has passed the capture's end.
    std::vector<float> capture(DeviceIndex microphone, std::int64_t startSampleTime,
                               std::size_t count) const;
    // Emissions that ended before `roomTime` are forgotten.
    void forgetBefore(std::uint64_t roomTime);

private:
    struct Emission {
        DeviceIndex emitter;
        std::int64_t startSampleTime;
        std::vector<float> samples;
        std::uint64_t startRoomTime;
        std::uint64_t endRoomTime;
    };

    // Adds the emitter's `samples`, the first played at `startSampleTime`,
    // as heard over one path.
    void addPath(std::vector<float>& out, const RoomDevice& microphone, long double firstSeconds,
                 long double microphoneRate, std::span<const float> samples,
                 std::int64_t startSampleTime, const RoomDevice& emitter, double delaySeconds,
                 double gain) const;

    const std::function<std::uint64_t()> now_;
    const double speedOfSound_;
    mutable std::mutex mutex_;
    std::vector<RoomDevice> devices_;
    std::vector<Emission> emissions_;
    std::map<std::pair<DeviceIndex, DeviceIndex>, RoomBandColouring> colourings_;
};

}  // namespace quorvel
