// The output-skew measurement on a simulated room: speakers with output
// delays of their own play one pulse each per round at one master-clock
// instant, a reference microphone detects each, and the run's report is
// judged by the room's own arrival times.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

#include "core/spatial/acoustic_output_skew_measurement_run.hpp"
#include "tools/receiver-sim/room/reference_microphone.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// A simulated room set up so that its true arrival times are known in advance. The constructor
// places one microphone at the origin and the speakers around it, and notes in `arrivals` when
// each speaker's pulse should be heard, counted from the play instant. `measure` then plays rounds
// through a reference microphone, feeds what it hears into one measurement run and returns the
// report, which the tests compare with `arrivals`. Room and microphone share `runner`, so time is
// virtual and moves on from one round to the next.
struct SkewRoom {
    // Speakers at `places` with output latencies `outputMilliseconds`, the
    // microphone at the origin.
    SkewRoom(const std::vector<RoomPoint>& places, const std::vector<double>& outputMilliseconds) {
        // The lambda holds its own shared pointer to the runner, which therefore lives at least as
        // long as the room's clock needs it. The runner comes from its member initializer, so it
        // exists before this body runs.
        room = std::make_shared<SimulatedRoom>([r = runner] { return r->now(); });
        RoomDevice microphone;
        microphone.inputLatencySeconds = microphone.reportedInputLatencySeconds = 0.012;
        microphone.sampleClockPPM = 23;
        microphone.noiseRMS = 2e-4;
        microphone.noiseSeed = 77;
        microphone.reflections = {{6, 0.15}};
        microphoneIndex = room->addDevice(microphone);
        for (std::size_t i = 0; i < places.size(); ++i) {
            RoomDevice speaker;
            speaker.place = places[i];
            speaker.outputLatencySeconds = outputMilliseconds[i] / 1000;
            // Three speakers run at -30, -10 and 10 ppm against the microphone's 23, so no two
            // devices share a sample rate.
            speaker.sampleClockPPM = -30 + 20 * static_cast<double>(i);
            const auto index = room->addDevice(speaker);
            // `speakers` and `arrivals` grow together, so entry i of both belongs to `places[i]`;
            // the tests count on that order when they read the report's summaries by index.
            speakers.push_back({DeviceID::random(), index});
            // What the room makes of it: the output latency and the flight.
            arrivals.push_back(outputMilliseconds[i] +
                               places[i].distanceTo({}) / room->speedOfSound() * 1000);
        }
    }

    AcousticOutputSkewReport measure(int rounds, double jitterMilliseconds, std::uint64_t seed) {
        const Uuid session = Uuid::random();
        const Uuid route = Uuid::random();
        const DeviceID reference = DeviceID::random();
        ReferenceMicrophone microphone(
            runner, room, {session, reference, microphoneIndex, 2, route, Bytes{0x4D}});
        std::vector<DeviceID> ids;
        for (const auto& s : speakers) ids.push_back(s.id);
        // The run gets the same session, reference, route and remaining values as the microphone
        // above, so the observations belong to the run that records them. Change both together.
        AcousticOutputSkewMeasurementRun run(session, reference, ids, 2, route, Bytes{0x4D});
        std::mt19937_64 random(seed);
        // One value is drawn per round, not per speaker. With a jitter of 0 both bounds are equal,
        // which the distribution allows, and each draw is 0.
        std::uniform_real_distribution<double> jitter(-jitterMilliseconds, jitterMilliseconds);
        for (int r = 0; r < rounds; ++r) {
            const auto at = runner->now() + 500'000'000;
            const auto heard = microphone.playRound(speakers, at, jitter(random));
            // An EXPECT, because the ASSERT macros need a function that returns void. A round with
            // too few pulses fails the test but is still recorded.
            EXPECT_EQ(heard.size(), speakers.size());
            for (const auto& observation : heard) run.record(observation);
        }
        return run.makeReport();
    }

    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedRoom> room;
    SimulatedRoom::DeviceIndex microphoneIndex = 0;
    std::vector<ReferenceMicrophone::Speaker> speakers;
    std::vector<double> arrivals;
};

TEST(RoomOutputSkew, MediansFollowTheRoomAndTheTiersItsSkew) {
    using Tier = AcousticOutputSkewQualityTier;
    struct Row {
        double skew;
        Tier tier;
    };
    const Row rows[] = {
        {2, Tier::highQuality}, {7, Tier::recommended}, {14, Tier::mvp}, {25, Tier::exceedsMVP}};
    // The distances to the origin are about 2.33, 2.36 and 3.13 m, so flight time alone would
    // already make the third speaker late.
    const std::vector<RoomPoint> places{{1.2, 2.0, 0}, {-1.5, 1.8, 0.3}, {0.4, 3.1, 0}};
    for (const auto& row : rows) {
        // Output latencies that make the second speaker arrive half the
        // skew after the first and the third the whole skew after it.
        const auto flight = [&](std::size_t i) {
            return places[i].distanceTo({}) / SimulatedRoom::kDefaultSpeedOfSound * 1000;
        };
        const double first = 15 + flight(0);
        // Flight is taken out again, so only the wanted skew is left on arrival. For a skew of 2
        // the third speaker should arrive at 15 + flight(0) + 2. It stands about 0.79 m further
        // off than the first, roughly 2.3 ms of flight, so its output latency comes to about 14.7
        // ms.
        const std::vector<double> output{15, first + row.skew / 2 - flight(1),
                                         first + row.skew - flight(2)};
        SkewRoom room(places, output);
        const auto report = room.measure(5, 0, 9);
        const double earliest = *std::min_element(room.arrivals.begin(), room.arrivals.end());
        const double latest = *std::max_element(room.arrivals.begin(), room.arrivals.end());
        EXPECT_NEAR(report.medianOutputSkewMilliseconds, latest - earliest, 0.05) << row.skew;
        for (std::size_t i = 0; i < room.arrivals.size(); ++i) {
            // This value counts from the earliest speaker, while the median arrival delay below
            // counts from the play instant and so includes output latency and flight.
            EXPECT_NEAR(report.speakerSummaries[i].relativeArrivalMilliseconds,
                        room.arrivals[i] - earliest, 0.05)
                << row.skew << " speaker " << i;
            EXPECT_NEAR(report.speakerSummaries[i].medianArrivalDelayMilliseconds, room.arrivals[i],
                        0.05)
                << row.skew << " speaker " << i;
        }
        EXPECT_EQ(report.qualityTier, row.tier) << row.skew << ": confidence " << report.confidence;
        std::cout << "    skew " << row.skew << " ms: measured "
                  << report.medianOutputSkewMilliseconds << " ms, worst round "
                  << report.worstRoundOutputSkewMilliseconds << " ms, confidence "
                  << report.confidence << ", " << caseName(report.qualityTier) << "\n";
    }
}

TEST(RoomOutputSkew, RoundJitterOfTwoMillisecondsIsInsufficientEvidence) {
    // Both speakers are equally far from the microphone, so the flights cancel and the skew is 14
    // - 12 = 2 ms, the same as the high-quality row above. Only the jitter can cost this room its
    // tier.
    SkewRoom room({{1.0, 1.5, 0}, {-1.0, 1.5, 0}}, {12, 14});
    const auto report = room.measure(5, 2, 31);
    EXPECT_EQ(report.qualityTier, AcousticOutputSkewQualityTier::insufficientEvidence)
        << "spread " << report.maximumRepeatabilitySpreadMilliseconds << ", confidence "
        << report.confidence;
    // Without the jitter the same room qualifies.
    SkewRoom steady({{1.0, 1.5, 0}, {-1.0, 1.5, 0}}, {12, 14});
    EXPECT_EQ(steady.measure(5, 0, 31).qualityTier, AcousticOutputSkewQualityTier::highQuality);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
