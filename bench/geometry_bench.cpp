// The geometry road from finished exchanges to a listener: the distance
// matrix from four exchanges per pair, the linear order, the speaker layout
// and one listener, at 2, 3 and 4 devices (the solvers' limit). Four
// devices bring 6 pairs and 12 order candidates against 1 and 1, so
// time(4) / time(2) should come out near 10 to 30; above 60 the search
// grows faster than it should. Beside it, the space configuration check at
// its largest (5 speakers, 8 listeners) and the output-skew analysis of 5
// speakers over 12 rounds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/acoustic/adaptive_acoustic_space_configuration.hpp"
#include "core/spatial/acoustic_distance_matrix_builder.hpp"
#include "core/spatial/acoustic_linear_order_solver.hpp"
#include "core/spatial/acoustic_output_skew_analyzer.hpp"
#include "core/spatial/acoustic_speaker_geometry_solver.hpp"
#include "core/spatial/adaptive_listener_trilateration_solver.hpp"

namespace quorvel {
namespace {

const Uuid kSession = Uuid::random();

// An exchange that the estimator turns into `meters`: both clocks at
// exactly 48 kHz, a 0.2 s round trip, the flight's remainder as input
// latency.
BidirectionalAcousticExchange exchangeAt(const DeviceID& initiator, const DeviceID& responder,
                                         double meters) {
    const AcousticSampleClock clock{48000, 0, 48000, 1'000'000'000, 2'000'000'000};
    const double twoWay = 2 * meters / 343.2;
    return {kSession,
            Uuid::random(),
            initiator,
            responder,
            9600,
            0,
            clock,
            clock,
            {AcousticAudioRouteKind::builtIn, 0.2 - twoWay, 0},
            {AcousticAudioRouteKind::builtIn, 0, 0},
            30,
            0.81};
}

// Devices along a shallow arc, so they have a clear order and still span a
// plane for the listener.
const AcousticPoint2D kPlaces[] = {{0, 0}, {1.1, 0.25}, {2.3, 0.3}, {3.2, 0}};
const AcousticPoint2D kListener{1.6, 2.4};

struct Road {
    std::vector<DeviceID> devices;
    std::vector<BidirectionalAcousticExchange> exchanges;
    DeviceID reference = DeviceID::random();
};

Road roadOf(std::size_t count) {
    Road road;
    for (std::size_t i = 0; i < count; ++i) road.devices.push_back(DeviceID::random());
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            const double d = kPlaces[i].distance(kPlaces[j]);
            for (int k = 0; k < 2; ++k) {
                road.exchanges.push_back(exchangeAt(road.devices[i], road.devices[j], d));
                road.exchanges.push_back(exchangeAt(road.devices[j], road.devices[i], d));
            }
        }
    }
    return road;
}

void BM_GeometryRoad(benchmark::State& state) {
    const auto road = roadOf(static_cast<std::size_t>(state.range(0)));
    // The listener's ranges, measured once from where the layout puts the
    // speakers.
    const auto layout = AcousticSpeakerGeometrySolver::solve(
        AcousticDistanceMatrixBuilder::build(kSession, road.devices, road.exchanges), 1);
    std::vector<AcousticRangeObservation> ranges;
    for (const auto& entry : layout.primaryPositions) {
        ranges.push_back({kSession, Uuid::random(), entry.deviceID, road.reference,
                          entry.position.distance(kListener), 0.02, 30, 1, 1,
                          AcousticAudioRouteKind::builtIn, AcousticAudioRouteKind::builtIn,
                          Bytes{1}, 1});
    }
    for (auto _ : state) {
        const auto matrix =
            AcousticDistanceMatrixBuilder::build(kSession, road.devices, road.exchanges);
        const auto order = AcousticLinearOrderSolver::solve(matrix);
        const auto proposal = AcousticSpeakerGeometrySolver::solve(matrix, 1);
        const auto listener = AdaptiveListenerTrilaterationSolver::solve(
            proposal, road.reference, ranges, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(order);
        benchmark::DoNotOptimize(listener);
    }
}
BENCHMARK(BM_GeometryRoad)->Arg(2)->Arg(3)->Arg(4);

void BM_SpaceConfigurationCheck(benchmark::State& state) {
    AdaptiveAcousticSpaceConfiguration space{
        Uuid::random(), Uuid::random(), {}, {}, ListenerOptimizationMode::room};
    for (int i = 0; i < 5; ++i) {
        SpeakerNode node;
        node.id = Uuid::random();
        node.deviceID = DeviceID::random();
        node.kind =
            i == 0 ? AcousticSpeakerDeviceKind::macLocal : AcousticSpeakerDeviceKind::iPadRemote;
        node.deviceModelIdentifier = "iPad13,4";
        node.placementRevision = 1;
        node.routeFingerprint = Bytes(32, 7);
        node.capabilities = {80, 18000, 2, 3, -6, true, SpeakerCapabilityEvidence::measured};
        space.speakerNodes.push_back(node);
    }
    for (int i = 0; i < 8; ++i) {
        ListenerNode node;
        node.id = Uuid::random();
        node.positionConfidence = 0.8;
        node.placementRevision = 1;
        space.listenerNodes.push_back(node);
    }
    for (auto _ : state) {
        space.validate();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpaceConfigurationCheck);

void BM_OutputSkewAnalysis(benchmark::State& state) {
    std::vector<DeviceID> speakers;
    for (int i = 0; i < 5; ++i) speakers.push_back(DeviceID::random());
    const DeviceID microphone = DeviceID::random();
    const Uuid route = Uuid::random();
    std::vector<ReferenceAcousticArrivalObservation> observations;
    for (std::uint64_t r = 0; r < 12; ++r) {
        const Uuid round = Uuid::random();
        const std::uint64_t target = (r + 1) * 1'000'000'000;
        for (std::size_t s = 0; s < speakers.size(); ++s) {
            observations.push_back({kSession, round, Uuid::random(), microphone, speakers[s], 1,
                                    route, Bytes{1}, target, target + 10'000'000 + s * 1'000'000,
                                    0.1, 30, 1, 1});
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(AcousticOutputSkewAnalyzer::analyze(speakers, observations));
    }
}
BENCHMARK(BM_OutputSkewAnalysis);

}  // namespace
}  // namespace quorvel
