#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/listener/acoustic_point_2d.hpp"
#include "tools/receiver-sim/room/rigid_alignment.hpp"
#include "tools/receiver-sim/room/room_survey.hpp"

namespace quorvel::test {

// The flow's chirp at -24 dBFS, as a microphone 1 m away hears it: the RMS
// of a Hann-windowed sweep is √(3/16) of its peak.
inline const double kChirpRMSAtOneMetre = std::sqrt(3.0 / 16) * std::pow(10.0, -24.0 / 20);

// A seeded room of devices standing at `places` (metres, on the floor),
// each with the clocks, latencies, speaker-to-microphone offsets and
// reflections of the ranging road's rooms, and noise 20 dB below the
// chirp as it arrives from the device farthest away.
class SeededRoom {
public:
    SeededRoom(const std::vector<AcousticPoint2D>& places, std::uint64_t seed) : random_(seed) {
        room = std::make_shared<SimulatedRoom>([r = runner] { return r->now(); });
        for (std::size_t i = 0; i < places.size(); ++i) {
            double farthest = 0.5;
            for (const auto& other : places)
                farthest = std::max(farthest, places[i].distance(other));
            RoomDevice d;
            d.place = {places[i].xMeters, places[i].yMeters, 0};
            d.speakerToMicrophoneMeters = uniform(0.05, 0.2);
            d.inputLatencySeconds = d.reportedInputLatencySeconds = uniform(0.005, 0.040);
            d.outputLatencySeconds = d.reportedOutputLatencySeconds = uniform(0.005, 0.040);
            d.sampleClockPPM = uniform(-50, 50);
            d.hostClockOffsetMilliseconds = uniform(-40, 40);
            d.hostClockDriftPPM = uniform(-50, 50);
            d.noiseRMS = kChirpRMSAtOneMetre / farthest / 10;
            d.noiseSeed = seed * 16 + i + 1;
            d.reflections = {{uniform(2, 12), uniform(0.1, 0.4)},
                             {uniform(15, 40), uniform(0.05, 0.2)}};
            const auto index = room->addDevice(d);
            devices.push_back(DeviceID::random());
            members.push_back({devices.back(), index});
            truth.push_back(places[i]);
        }
    }

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }

    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedRoom> room;
    std::vector<DeviceID> devices;
    std::vector<RoomSurvey::Member> members;
    std::vector<AcousticPoint2D> truth;

private:
    std::mt19937_64 random_;
};

}  // namespace quorvel::test
