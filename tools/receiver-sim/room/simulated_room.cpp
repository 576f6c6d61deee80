/*
 * Renders what a microphone hears by summing delayed, scaled copies of stored emissions over
 * seeded noise. emit() only stores samples with their room-time span; the acoustic work waits for
 * capture(), which sends each emission, filtered if its speaker and microphone have a colouring,
 * through addPath() for the direct sound and again for each reflection. Conversions between room
 * time, host clock and sample clock are computed from the device's current settings. Devices,
 * emissions and colourings share one non-recursive mutex, so code that holds it reads devices_
 * directly and must not call device() or the conversions built on it.
 */
#include "tools/receiver-sim/room/simulated_room.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "core/signal/band_gain_filter.hpp"

namespace quorvel {

namespace {

// A sound this long after its emission's last sample has faded away, or
// come back from its last reflection.
constexpr std::uint64_t kEmissionTailNanoseconds = 1'000'000'000;
// Floor for the distance in the 1/r gain: at 0 m the gain would be infinite, with the floor it
// stops at 100.
constexpr double kNearestMeters = 0.01;
// How far a coloured emission rings before and after itself; its band
// filter's response at this distance is far below any microphone's noise.
constexpr double kColouringMarginSeconds = 0.05;

// A small seeded generator for the microphone's noise: a capture of three
// seconds at 192 kHz draws half a million samples.
class Noise {
public:
    explicit Noise(std::uint64_t seed)
        : state_(seed * 0x9E3779B97F4A7C15ull ^ 0xD1B54A32D192ED03ull) {
        // Zero is the one state the shifts and xors map onto itself, so every later draw would be
        // the same.
        if (state_ == 0) state_ = 1;
    }
    // Takes the top 53 bits of the state; the added half keeps the result above 0, which normal()
    // needs for its logarithm.
    double uniform() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return (static_cast<double>(state_ >> 11) + 0.5) / 9007199254740992.0;
    }
    // Box-Muller: two uniform draws give two independent normal values, the cosine one returned
    // now and the sine one kept for the next call.
    double normal() {
        if (spare_) {
            const double value = *spare_;
            spare_.reset();
            return value;
        }
        const double radius = std::sqrt(-2 * std::log(uniform()));
        const double angle = 2 * std::numbers::pi * uniform();
        spare_ = radius * std::sin(angle);
        return radius * std::cos(angle);
    }

private:
    std::uint64_t state_;
    std::optional<double> spare_;
};

// Blackman-windowed sinc at a distance of u samples. It is 1 at u = 0 and practically 0 at other
// whole numbers, so reading exactly on a sample gives that sample back.
double windowedSinc(double u) {
    constexpr double width = SimulatedRoom::kInterpolationHalfWidth;
    if (std::fabs(u) >= width) return 0;
    const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * u / width) +
                          0.08 * std::cos(2 * std::numbers::pi * u / width);
    // Avoids 0/0 at the centre, where the sinc's limit is 1.
    if (u == 0) return window;
    const double x = std::numbers::pi * u;
    return std::sin(x) / x * window;
}

}  // namespace

double RoomPoint::distanceTo(const RoomPoint& other) const {
    return std::sqrt((x - other.x) * (x - other.x) + (y - other.y) * (y - other.y) +
                     (z - other.z) * (z - other.z));
}

bool RoomBandColouring::isFlat() const {
    return std::all_of(gainsDB.begin(), gainsDB.end(), [](double g) { return g == 0; });
}

SimulatedRoom::SimulatedRoom(std::function<std::uint64_t()> now, double speedOfSoundMetersPerSecond)
    : now_(std::move(now)), speedOfSound_(speedOfSoundMetersPerSecond) {}

// The index is the position in devices_. Devices are replaced but not removed, so an index stays
// valid for the room's lifetime.
SimulatedRoom::DeviceIndex SimulatedRoom::addDevice(RoomDevice device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
    return devices_.size() - 1;
}

// Emissions already stored are rendered with the new settings, because capture() looks the emitter
// up each time; their stored room-time span stays as emit() computed it.
void SimulatedRoom::replaceDevice(DeviceIndex index, RoomDevice device) {
    std::lock_guard lock(mutex_);
    devices_.at(index) = std::move(device);
}

RoomDevice SimulatedRoom::device(DeviceIndex index) const {
    std::lock_guard lock(mutex_);
    return devices_.at(index);
}

// The key is ordered, speaker first, so colouring one direction between two devices leaves the
// other alone. A flat colouring is erased, which lets capture() skip the filter.
void SimulatedRoom::colour(DeviceIndex speaker, DeviceIndex microphone,
                           RoomBandColouring colouring) {
    std::lock_guard lock(mutex_);
    if (speaker >= devices_.size() || microphone >= devices_.size()) {
        throw std::out_of_range("no such device in the room");
    }
    if (colouring.isFlat()) {
        colourings_.erase({speaker, microphone});
    } else {
        colourings_[{speaker, microphone}] = colouring;
    }
}

// Scales by the drift, then adds the offset: with 100 ppm and 5 ms, room time 1,000,000,000
// becomes 1,000,100,000 + 5,000,000 = 1,005,100,000. The result is signed because a negative
// offset can take it below zero.
std::int64_t SimulatedRoom::hostTime(DeviceIndex index, std::uint64_t roomTime) const {
    const auto d = device(index);
    const long double t = static_cast<long double>(roomTime);
    return static_cast<std::int64_t>(
        std::llround(t * (1 + static_cast<long double>(d.hostClockDriftPPM) * 1e-6L) +
                     static_cast<long double>(d.hostClockOffsetMilliseconds) * 1e6L));
}

// Undoes hostTime() by removing the offset before dividing by the drift. Instants before room time
// 0 become 0, since room time is unsigned.
std::uint64_t SimulatedRoom::roomTimeOfHostTime(DeviceIndex index, std::int64_t hostTime) const {
    const auto d = device(index);
    const long double t = (static_cast<long double>(hostTime) -
                           static_cast<long double>(d.hostClockOffsetMilliseconds) * 1e6L) /
                          (1 + static_cast<long double>(d.hostClockDriftPPM) * 1e-6L);
    return t <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(t));
}

// A 48000 Hz device at +50 ppm really runs at 48002.4 Hz.
double SimulatedRoom::trueSampleRate(DeviceIndex index) const {
    const auto d = device(index);
    return d.nominalSampleRateHz * (1 + d.sampleClockPPM * 1e-6);
}

// Keeps the fraction of a sample; a caller that needs a whole sample must round it.
double SimulatedRoom::sampleTimeAt(DeviceIndex index, std::uint64_t roomTime) const {
    return static_cast<double>(static_cast<long double>(roomTime) * 1e-9L *
                               static_cast<long double>(trueSampleRate(index)));
}

std::uint64_t SimulatedRoom::roomTimeOfSample(DeviceIndex index, std::int64_t sampleTime) const {
    const long double t = static_cast<long double>(sampleTime) * 1e9L /
                          static_cast<long double>(trueSampleRate(index));
    return t <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(t));
}

void SimulatedRoom::emit(DeviceIndex emitter, std::int64_t startSampleTime,
                         std::vector<float> samples) {
    // Both conversions take the mutex through device(), so they must finish before the lock below.
    const auto begin = roomTimeOfSample(emitter, startSampleTime);
    const auto end =
        roomTimeOfSample(emitter, startSampleTime + static_cast<std::int64_t>(samples.size())) +
        kEmissionTailNanoseconds;
    std::lock_guard lock(mutex_);
    if (emitter >= devices_.size()) throw std::out_of_range("no such device in the room");
    emissions_.push_back({emitter, startSampleTime, std::move(samples), begin, end});
}

// The start sample must match exactly, and an emission whose start equals the current room time
// counts as begun and stays.
void SimulatedRoom::retract(DeviceIndex emitter, std::int64_t startSampleTime) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    std::erase_if(emissions_, [&](const Emission& e) {
        return e.emitter == emitter && e.startSampleTime == startSampleTime &&
               e.startRoomTime > now;
    });
}

// A capture rendered afterwards lacks the erased emissions, so `roomTime` must not run ahead of
// captures still to be rendered.
void SimulatedRoom::forgetBefore(std::uint64_t roomTime) {
    std::lock_guard lock(mutex_);
    std::erase_if(emissions_, [&](const Emission& e) { return e.endRoomTime < roomTime; });
}

// Walks the capture samples the emission can reach and interpolates the emitter's samples at each
// one's fractional position. It adds to `out`, so paths pile up on the noise and on each other.
void SimulatedRoom::addPath(std::vector<float>& out, const RoomDevice& microphone,
                            long double firstSeconds, long double microphoneRate,
                            std::span<const float> samples, std::int64_t startSampleTime,
                            const RoomDevice& emitter, double delaySeconds, double gain) const {
    const long double emitterRate =
        static_cast<long double>(emitter.nominalSampleRateHz * (1 + emitter.sampleClockPPM * 1e-6));
    // The emitter's (fractional) sample index whose sound the microphone
    // takes as capture sample k: p(k) = p0 + k × step.
    const long double shift = static_cast<long double>(microphone.inputLatencySeconds) +
                              static_cast<long double>(delaySeconds) +
                              static_cast<long double>(emitter.outputLatencySeconds);
    // For a capture from 1 s, a total shift of 0.02 s and an emission from sample 48000 at 48 kHz,
    // p0 is 0.98 × 48000 − 48000 = −960: the first emitted sample lands at k = 960.
    const long double p0 =
        (firstSeconds - shift) * emitterRate - static_cast<long double>(startSampleTime);
    const long double step = emitterRate / microphoneRate;
    const auto m = static_cast<long double>(samples.size());
    constexpr long double width = kInterpolationHalfWidth;
    // Solves p(k) = −width and p(k) = m + width for k; outside these bounds each tap would miss
    // the emission.
    const long double firstK = std::floor((-width - p0) / step);
    const long double lastK = std::ceil((m + width - p0) / step);
    const auto count = static_cast<long double>(out.size());
    // Clamped while still floating point, because converting a negative value to an unsigned type
    // is undefined.
    const auto from = static_cast<std::size_t>(std::clamp(firstK, 0.0L, count));
    const auto to = static_cast<std::size_t>(std::clamp(lastK + 1, 0.0L, count));
    const auto& x = samples;
    const auto length = static_cast<std::int64_t>(x.size());
    for (std::size_t k = from; k < to; ++k) {
        const long double p = p0 + static_cast<long double>(k) * step;
        const auto base = static_cast<std::int64_t>(std::floor(p));
        const double fraction = static_cast<double>(p - static_cast<long double>(base));
        double sum = 0;
        // 32 taps around p, from 15 samples before its whole part to 16 after it.
        for (std::int64_t j = base - kInterpolationHalfWidth + 1;
             j <= base + kInterpolationHalfWidth; ++j) {
            // Positions before or after the emission count as silence.
            if (j < 0 || j >= length) continue;
            sum += x[static_cast<std::size_t>(j)] *
                   windowedSinc(static_cast<double>(base - j) + fraction);
        }
        out[k] += static_cast<float>(gain * sum);
    }
}

std::vector<float> SimulatedRoom::capture(DeviceIndex microphoneIndex, std::int64_t startSampleTime,
                                          std::size_t count) const {
    std::lock_guard lock(mutex_);
    const RoomDevice& microphone = devices_.at(microphoneIndex);
    std::vector<float> out(count, 0.0f);
    // Mixing in the start sample gives different captures different noise, while repeating a
    // capture with the same start and seed repeats its noise.
    Noise noise(microphone.noiseSeed ^
                (static_cast<std::uint64_t>(startSampleTime) * 0x2545F4914F6CDD1Dull));
    for (auto& sample : out) sample = static_cast<float>(microphone.noiseRMS * noise.normal());

    const long double microphoneRate = static_cast<long double>(
        microphone.nominalSampleRateHz * (1 + microphone.sampleClockPPM * 1e-6));
    const long double firstSeconds = static_cast<long double>(startSampleTime) / microphoneRate;
    for (const auto& emission : emissions_) {
        // The reference stays valid because the mutex is held throughout, and emit() has already
        // checked the index.
        const RoomDevice& emitter = devices_[emission.emitter];
        // A device has a single place, so the distance to its own microphone would come out as 0;
        // the configured spacing stands in.
        const double distance = emission.emitter == microphoneIndex
                                    ? microphone.speakerToMicrophoneMeters
                                    : emitter.place.distanceTo(microphone.place);
        // Amplitude relative to 1 m: 0.5 at 2 m. Only the gain uses the floor; the flight time
        // keeps the real distance.
        const double direct = 1 / std::max(distance, kNearestMeters);
        const double flight = distance / speedOfSound_;
        std::span<const float> samples = emission.samples;
        std::int64_t start = emission.startSampleTime;
        std::vector<float> coloured;
        const auto colouring = colourings_.find({emission.emitter, microphoneIndex});
        if (colouring != colourings_.end()) {
            std::vector<BandGainFilter::Range> ranges;
            for (auto band : allCases<MaterialFrequencyBand>()) {
                // Decibels to an amplitude factor: −6 dB gives about 0.5.
                ranges.push_back({lowerFrequencyHz(band), upperFrequencyHz(band),
                                  std::pow(10.0, colouring->second.gainDB(band) / 20)});
            }
            // The filter's ringing needs room around the sound: 0.05 s at 48 kHz is 2400 samples.
            // The start moves back by as many, so the original samples keep their sample times.
            const auto margin = static_cast<std::size_t>(
                std::ceil(kColouringMarginSeconds * emitter.nominalSampleRateHz));
            coloured = BandGainFilter::apply(samples, emitter.nominalSampleRateHz, ranges, margin);
            // The span now points into `coloured`, which must outlive the addPath() calls below.
            samples = coloured;
            start -= static_cast<std::int64_t>(margin);
        }
        addPath(out, microphone, firstSeconds, microphoneRate, samples, start, emitter, flight,
                direct);
        // Reflections belong to the microphone and apply to each emitter alike, with delay and
        // gain counted from that emitter's direct sound.
        for (const auto& reflection : microphone.reflections) {
            addPath(out, microphone, firstSeconds, microphoneRate, samples, start, emitter,
                    flight + reflection.delayMilliseconds / 1000, direct * reflection.gain);
        }
    }
    return out;
}

}  // namespace quorvel
