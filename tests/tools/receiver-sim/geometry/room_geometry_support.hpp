#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/listener/acoustic_point_2d.hpp"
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

// How far `estimate` lies from `truth` after the rigid motion (and, with
// `mirrored`, the reflection) that brings them closest: the RMS of the
// remaining distances. Both lists name the same devices in the same order.
struct Alignment {
    double rmsMeters = 0;
    bool mirrored = false;
    // Maps a truth point into the estimate's frame.
    double angle = 0;
    AcousticPoint2D truthCentre;
    AcousticPoint2D estimateCentre;

    AcousticPoint2D map(AcousticPoint2D p) const {
        p.xMeters -= truthCentre.xMeters;
        p.yMeters -= truthCentre.yMeters;
        if (mirrored) p.yMeters = -p.yMeters;
        const double c = std::cos(angle), s = std::sin(angle);
        return {c * p.xMeters - s * p.yMeters + estimateCentre.xMeters,
                s * p.xMeters + c * p.yMeters + estimateCentre.yMeters};
    }
};

inline Alignment align(const std::vector<AcousticPoint2D>& truth,
                       const std::vector<AcousticPoint2D>& estimate, bool mirrored) {
    Alignment a;
    a.mirrored = mirrored;
    const double n = static_cast<double>(truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
        a.truthCentre.xMeters += truth[i].xMeters / n;
        a.truthCentre.yMeters += truth[i].yMeters / n;
        a.estimateCentre.xMeters += estimate[i].xMeters / n;
        a.estimateCentre.yMeters += estimate[i].yMeters / n;
    }
    double dot = 0, cross = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const double px = truth[i].xMeters - a.truthCentre.xMeters;
        const double py = (truth[i].yMeters - a.truthCentre.yMeters) * (mirrored ? -1 : 1);
        const double qx = estimate[i].xMeters - a.estimateCentre.xMeters;
        const double qy = estimate[i].yMeters - a.estimateCentre.yMeters;
        dot += px * qx + py * qy;
        cross += px * qy - py * qx;
    }
    a.angle = std::atan2(cross, dot);
    double squares = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const auto p = a.map(truth[i]);
        squares += std::pow(p.distance(estimate[i]), 2);
    }
    a.rmsMeters = std::sqrt(squares / n);
    return a;
}

// The better of the plain and the mirrored alignment.
inline Alignment bestAlignment(const std::vector<AcousticPoint2D>& truth,
                               const std::vector<AcousticPoint2D>& estimate) {
    const auto plain = align(truth, estimate, false);
    const auto mirrored = align(truth, estimate, true);
    return plain.rmsMeters <= mirrored.rmsMeters ? plain : mirrored;
}

}  // namespace quorvel::test
