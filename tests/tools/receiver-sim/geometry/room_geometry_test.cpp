// The geometry solvers on what seeded simulated rooms measure: every pair
// ranged both ways twice by the tool's host half and the receivers' halves,
// the room's truth judging the order, the layout and the listener.
//
// The error budget: the ranging road finds each distance within 2 cm at 20
// dB with these clocks and taps, mostly from the detection's sample grid
// and the reflections. Four estimates per pair shrink the random part to
// about a centimetre, so a layout solved from them should sit within 3 cm
// RMS of the truth once moved onto it; a listener fitted to four such
// ranges through well spread speakers, whose positions carry the same
// error, lands within 5 cm.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

#include "core/spatial/acoustic_distance_matrix_builder.hpp"
#include "core/spatial/acoustic_linear_order_solver.hpp"
#include "core/spatial/acoustic_speaker_geometry_solver.hpp"
#include "core/spatial/adaptive_listener_trilateration_solver.hpp"
#include "core/spatial/spatial_evidence_fusion.hpp"
#include "tests/tools/receiver-sim/geometry/room_geometry_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;

constexpr std::uint64_t kRevision = 4;

// `count` devices on a straight line in some direction, 0.5 to 2 m apart.
std::vector<AcousticPoint2D> onALine(std::size_t count, std::mt19937_64& random) {
    std::uniform_real_distribution<double> gap(0.5, 2), angle(-3.14159, 3.14159), origin(0, 2);
    const double a = angle(random);
    AcousticPoint2D place{origin(random), origin(random)};
    std::vector<AcousticPoint2D> places{place};
    while (places.size() < count) {
        const double g = gap(random);
        place = {place.xMeters + g * std::cos(a), place.yMeters + g * std::sin(a)};
        places.push_back(place);
    }
    return places;
}

// `count` devices over a 5 × 4 m floor, every pair 0.5 to 6 m apart and no
// three of them near one line.
std::vector<AcousticPoint2D> spreadOut(std::size_t count, std::mt19937_64& random) {
    std::uniform_real_distribution<double> x(0, 5), y(0, 4);
    for (;;) {
        std::vector<AcousticPoint2D> places;
        for (std::size_t i = 0; i < count; ++i) places.push_back({x(random), y(random)});
        bool spread = true;
        double longest = 0;
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t j = i + 1; j < count; ++j) {
                const double d = places[i].distance(places[j]);
                longest = std::max(longest, d);
                spread = spread && d >= 0.5 && d <= 6;
            }
        }
        for (std::size_t i = 0; spread && i < count; ++i) {
            for (std::size_t j = i + 1; j < count; ++j) {
                for (std::size_t k = j + 1; k < count; ++k) {
                    const auto& p = places[i];
                    const double cross =
                        (places[j].xMeters - p.xMeters) * (places[k].yMeters - p.yMeters) -
                        (places[j].yMeters - p.yMeters) * (places[k].xMeters - p.xMeters);
                    spread = spread && std::fabs(cross) / (longest * longest) >= 0.15;
                }
            }
        }
        if (spread) return places;
    }
}

std::vector<DeviceID> orderAlongTheLine(const SeededRoom& room) {
    // The line's first device was placed first.
    return room.devices;
}

TEST(RoomGeometry, LinearOrderIsTheTrueOrderOrItsMirror) {
    std::mt19937_64 random(41);
    for (const std::size_t count : {3u, 4u}) {
        for (int trial = 0; trial < 1; ++trial) {
            SeededRoom room(onALine(count, random), 100 + count * 10 + trial);
            RoomSurvey survey(room.runner, room.room, room.members);
            const Uuid session = Uuid::random();
            auto exchanges = survey.rangeEveryPair(session, 2);
            const auto matrix =
                AcousticDistanceMatrixBuilder::build(session, room.devices, exchanges);
            for (const auto& pair : matrix.pairs) {
                const auto i = std::find(room.devices.begin(), room.devices.end(), pair.firstID) -
                               room.devices.begin();
                const auto j = std::find(room.devices.begin(), room.devices.end(), pair.secondID) -
                               room.devices.begin();
                EXPECT_NEAR(pair.distanceMeters, room.truth[i].distance(room.truth[j]), 0.02);
            }
            const auto solution = AcousticLinearOrderSolver::solve(matrix);
            const auto truth = orderAlongTheLine(room);
            const std::vector<DeviceID> reversed(truth.rbegin(), truth.rend());
            EXPECT_TRUE(solution.primaryOrder == truth || solution.primaryOrder == reversed)
                << count << " devices, trial " << trial;
            std::cout << "    " << count << " on a line: fit " << solution.normalizedFitError
                      << ", confidence " << solution.confidence << "\n";

            // A camera that sees the true second device right of the first
            // settles the side.
            const SpatialDirectionalEvidence camera{SpatialEvidenceSource::camera, truth[0],
                                                    truth[1], DisplayEdge::right, 0.9};
            const auto fused =
                SpatialEvidenceFusion::fuse(solution, std::vector{camera}, std::nullopt);
            EXPECT_EQ(fused.disposition, SpatialFusionDisposition::readyForReview);
            EXPECT_EQ(fused.orderedDisplayIDs, truth);
            EXPECT_EQ(fused.mirroredDisplayIDs, reversed);

            // The exchanges' order changes nothing.
            std::shuffle(exchanges.begin(), exchanges.end(), random);
            const auto again =
                AcousticDistanceMatrixBuilder::build(session, room.devices, exchanges);
            EXPECT_EQ(again, matrix);
            EXPECT_EQ(AcousticLinearOrderSolver::solve(again), solution);
        }
    }
}

std::vector<AcousticPoint2D> positionsOf(const std::vector<AcousticRelativePosition2D>& list) {
    std::vector<AcousticPoint2D> points;
    for (const auto& entry : list) points.push_back(entry.position);
    return points;
}

TEST(RoomGeometry, SpeakerLayoutMatchesTheRoomUpToMotionAndMirror) {
    std::mt19937_64 random(113);
    for (const std::size_t count : {3u, 4u}) {
        for (int trial = 0; trial < 1; ++trial) {
            SeededRoom room(spreadOut(count, random), 200 + count * 10 + trial);
            RoomSurvey survey(room.runner, room.room, room.members);
            const Uuid session = Uuid::random();
            const auto exchanges = survey.rangeEveryPair(session, 2);
            auto matrix = AcousticDistanceMatrixBuilder::build(session, room.devices, exchanges);
            const auto proposal = AcousticSpeakerGeometrySolver::solve(matrix, kRevision);
            EXPECT_EQ(proposal.dimensionality, AcousticGeometryDimensionality::planar);
            const auto alignment =
                RigidAlignment::best(room.truth, positionsOf(proposal.primaryPositions));
            EXPECT_LE(alignment.rmsMeters, 0.03) << count << " devices, trial " << trial;
            std::cout << "    " << count << " spread out: layout within "
                      << alignment.rmsMeters * 100 << " cm RMS, confidence " << proposal.confidence
                      << "\n";
            // Whatever order the pairs come in.
            std::shuffle(matrix.pairs.begin(), matrix.pairs.end(), random);
            EXPECT_EQ(AcousticSpeakerGeometrySolver::solve(matrix, kRevision), proposal);
        }
    }
}

TEST(RoomGeometry, ListeningDeviceLandsWithinFiveCentimetres) {
    std::mt19937_64 random(271);
    for (int trial = 0; trial < 1; ++trial) {
        auto places = spreadOut(4, random);
        // The listening device somewhere among the speakers.
        std::uniform_real_distribution<double> x(1, 4), y(1, 3);
        AcousticPoint2D listener;
        do {
            listener = {x(random), y(random)};
        } while (std::any_of(places.begin(), places.end(),
                             [&](const auto& p) { return p.distance(listener) < 0.5; }));
        places.push_back(listener);
        SeededRoom room(places, 300 + trial);
        RoomSurvey survey(room.runner, room.room, room.members);
        const Uuid session = Uuid::random();
        const auto exchanges = survey.rangeEveryPair(session, 2);
        const std::vector<DeviceID> speakers(room.devices.begin(), room.devices.begin() + 4);
        const DeviceID reference = room.devices[4];
        std::vector<BidirectionalAcousticExchange> amongSpeakers;
        std::vector<AcousticRangeObservation> ranges;
        for (const auto& exchange : exchanges) {
            if (exchange.initiatorID != reference && exchange.responderID != reference) {
                amongSpeakers.push_back(exchange);
            }
        }
        for (const auto& speaker : speakers) {
            ranges.push_back(*rangeObservation(exchanges, speaker, reference, kRevision));
        }
        const auto matrix = AcousticDistanceMatrixBuilder::build(session, speakers, amongSpeakers);
        const auto proposal = AcousticSpeakerGeometrySolver::solve(matrix, kRevision);
        const std::vector<AcousticPoint2D> speakerTruth(room.truth.begin(), room.truth.begin() + 4);
        const auto primary =
            RigidAlignment::fit(speakerTruth, positionsOf(proposal.primaryPositions), false);
        const auto mirrored =
            RigidAlignment::fit(speakerTruth, positionsOf(proposal.mirroredPositions), false);
        // Evidence of the true side: the handedness the room shows without a
        // reflection.
        const bool truthIsPrimary = primary.rmsMeters <= mirrored.rmsMeters;
        const auto& frame = truthIsPrimary ? primary : mirrored;
        const AcousticRoomFrameAnchorEvidence evidence{
            session, kRevision, AcousticRoomFrameAnchorSource::camera,
            truthIsPrimary ? AcousticGeometryHandedness::primary
                           : AcousticGeometryHandedness::mirrored,
            0.9};
        const auto located = AdaptiveListenerTrilaterationSolver::solve(proposal, reference, ranges,
                                                                        std::nullopt, evidence);
        ASSERT_EQ(located.candidates.size(), 1u);
        const auto expected = frame.map(listener);
        const double error = located.candidates[0].distance(expected);
        EXPECT_LE(error, 0.05) << "trial " << trial;
        std::cout << "    listener off by " << error * 100 << " cm, residual "
                  << located.residualMeters * 100 << " cm, " << caseName(located.disposition)
                  << "\n";
        // Shuffled ranges place it the same.
        std::shuffle(ranges.begin(), ranges.end(), random);
        const auto again = AdaptiveListenerTrilaterationSolver::solve(proposal, reference, ranges,
                                                                      std::nullopt, evidence);
        EXPECT_NEAR(again.candidates[0].distance(located.candidates[0]), 0, 1e-4);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
