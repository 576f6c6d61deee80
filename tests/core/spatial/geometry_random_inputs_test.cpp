// Thousands of seeded random inputs, well formed and not: every solver
// returns a result within its ranges or throws one of its own errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/spatial/acoustic_linear_order_solver.hpp"
#include "core/spatial/acoustic_output_skew_analyzer.hpp"
#include "core/spatial/acoustic_speaker_geometry_solver.hpp"
#include "core/spatial/adaptive_listener_trilateration_solver.hpp"
#include "core/spatial/spatial_evidence_fusion.hpp"
#include "tests/core/spatial/spatial_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;

// Draws distance matrices, ranges and single values from one seeded engine, mostly plausible with
// occasional broken ones, and feeds them to the spatial solvers. In the first test a matrix goes
// to the linear order solver and on to evidence fusion, then separately to the layout solver,
// whose proposal supplies the speakers for a listener solve. The second test builds arrival rounds
// for the skew analyzer. Results must stay within fixed bounds, and only the solvers' own error
// types are caught, so another exception fails the test. Draws share the engine's state, so adding
// or moving one changes the inputs that follow.
class Inputs {
public:
    // A fixed seed repeats the engine's sequence, so a failing trial number can be run again.
    // Identifiers from `Uuid::random()` do not draw on this engine.
    explicit Inputs(std::uint64_t seed) : random_(seed) {}

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }
    bool chance(double p) { return uniform(0, 1) < p; }
    // Returns 0 to n - 1. `n` must be at least 1, because zero would wrap around to the largest
    // size.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    // Mostly plausible, now and then at or past an edge.
    double value(double low, double high) {
        // Six of the twenty outcomes are edges at 5% each; the remaining 70% are ordinary. For a
        // range of 0 to 1 the edges are not-a-number, either infinity, 0, 1, -1 and 1,000,000.
        switch (below(20)) {
            case 0:
                return std::numeric_limits<double>::quiet_NaN();
            case 1:
                return std::numeric_limits<double>::infinity() * (chance(0.5) ? 1 : -1);
            case 2:
                return low;
            case 3:
                return high;
            case 4:
                return -high;
            case 5:
                return high * 1e6;
            default:
                return uniform(low, high);
        }
    }
    // The pool must not be empty. The null identifier appears in about 2% of draws, whatever the
    // pool holds.
    DeviceID device(const std::vector<DeviceID>& pool) {
        if (chance(0.02)) return DeviceID{};
        return pool[below(pool.size())];
    }

    AcousticDistanceMatrix matrix() {
        std::vector<DeviceID> pool{kA, kB, kC, kD, DeviceID{Uuid::random()}};
        // Zero to five participants, so empty and single-device matrices occur, and `pool[i]`
        // stays within its five entries.
        const std::size_t n = below(6);
        AcousticDistanceMatrix m{chance(0.02) ? Uuid{} : kSession, {}, {}, value(0, 1)};
        for (std::size_t i = 0; i < n; ++i) {
            // A draw from the pool may repeat an earlier participant or give the null identifier.
            m.participantIDs.push_back(chance(0.05) ? device(pool) : pool[i]);
        }
        // Points on a plane, so many matrices are consistent.
        std::vector<AcousticPoint2D> points;
        for (std::size_t i = 0; i < n; ++i) points.push_back({uniform(0, 6), uniform(0, 5)});
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                // Leaves a gap in the matrix. Five participants have ten pairs, and all ten
                // survive this step in about 74% of cases (0.97 to the tenth power).
                if (chance(0.03)) continue;
                // Noise of up to 2 cm keeps the distances close to a planar layout without
                // matching it exactly.
                double d = points[i].distance(points[j]) + uniform(-0.02, 0.02);
                if (chance(0.05)) d = value(0, 25);
                m.pairs.push_back({m.participantIDs[i], m.participantIDs[j], d,
                                   chance(0.9) ? uniform(0.5, 1) : value(0, 1),
                                   static_cast<std::int64_t>(chance(0.95) ? 4 : below(3))});
                // Reverses the pair's identifiers, so the solvers also meet pairs that run against
                // participant order.
                if (chance(0.02)) std::swap(m.pairs.back().firstID, m.pairs.back().secondID);
            }
        }
        // Repeats a pair already listed. The emptiness test protects `front()`, which is undefined
        // on an empty vector.
        if (chance(0.03) && !m.pairs.empty()) m.pairs.push_back(m.pairs.front());
        return m;
    }

    // Five of the numbers take an ordinary value 90% of the time and otherwise go through `value`,
    // so each is an outright edge in about 3% of ranges. The byte field has length 8, or rarely 0
    // or 129. Braces evaluate left to right, which keeps the order of draws fixed.
    AcousticRangeObservation observation(const DeviceID& source, const DeviceID& destination,
                                         double meters) {
        return {chance(0.01) ? Uuid{} : kSession,
                Uuid::random(),
                source,
                destination,
                chance(0.9) ? meters + uniform(-0.03, 0.03) : value(0, 20),
                chance(0.9) ? uniform(0.005, 0.1) : value(0, 2),
                chance(0.9) ? uniform(10, 40) : value(-20, 120),
                chance(0.9) ? uniform(0.3, 1) : value(0, 1),
                chance(0.9) ? uniform(0.5, 1) : value(0, 1),
                chance(0.97) ? AcousticAudioRouteKind::builtIn : AcousticAudioRouteKind::bluetooth,
                AcousticAudioRouteKind::builtIn,
                Bytes(chance(0.98) ? 8 : below(2) * 129, 1),
                chance(0.99) ? 3u : 0u};
    }

private:
    std::mt19937_64 random_;
};

// Not-a-number fails both comparisons, so it is rejected along with the infinities.
bool unit(double value) {
    return value >= 0 && value <= 1;
}

TEST(GeometryRandomInputs, EverySolverGivesAResultInRangeOrOneOfItsErrors) {
    Inputs in(20261216);
    int orders = 0, layouts = 0, listeners = 0, refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const auto matrix = in.matrix();
        // The order solver and the layout solver have separate `try` blocks, so a refusal by the
        // first still lets the second see the same matrix. One trial can therefore count two
        // refusals.
        try {
            const auto order = AcousticLinearOrderSolver::solve(matrix);
            // Counted as soon as the solve returns; a later refusal by the fusion counts the same
            // trial under `refused` too.
            ++orders;
            EXPECT_TRUE(unit(order.confidence)) << trial;
            EXPECT_TRUE(order.normalizedFitError >= 0 && order.normalizedFitError <= 0.3) << trial;
            EXPECT_EQ(order.primaryOrder.size(), matrix.participantIDs.size());
            std::vector<SpatialDirectionalEvidence> evidence;
            for (int e = 0; e < 3; ++e) {
                evidence.push_back({in.chance(0.9) ? SpatialEvidenceSource::camera
                                                   : SpatialEvidenceSource::acoustic,
                                    in.device(matrix.participantIDs),
                                    in.device(matrix.participantIDs),
                                    static_cast<DisplayEdge>(in.below(4)), in.value(0, 1)});
            }
            const auto fused = SpatialEvidenceFusion::fuse(order, evidence, std::nullopt);
            EXPECT_TRUE(unit(fused.confidence)) << trial;
        } catch (const SpatialPositioningError&) {
            ++refused;
        }
        try {
            // The revision 3 is the one `observation` gives to nearly all ranges, so most of them
            // match this proposal.
            const auto proposal = AcousticSpeakerGeometrySolver::solve(matrix, 3);
            ++layouts;
            EXPECT_TRUE(unit(proposal.confidence)) << trial;
            EXPECT_TRUE(proposal.normalizedResidual >= 0 && proposal.normalizedResidual <= 0.15);
            for (const auto& entry : proposal.primaryPositions) {
                EXPECT_TRUE(std::isfinite(entry.position.xMeters) &&
                            std::isfinite(entry.position.yMeters))
                    << trial;
            }
            // A listener somewhere near the speakers, ranged from some of them.
            const AcousticPoint2D listener{in.uniform(-1, 6), in.uniform(-1, 6)};
            // A new identifier, so the listener is not one of the placed speakers.
            const DeviceID reference{Uuid::random()};
            std::vector<AcousticRangeObservation> ranges;
            for (const auto& entry : proposal.primaryPositions) {
                // Dropping some ranges varies the number of anchors; with three speakers all are
                // heard in about 61% of trials.
                if (in.chance(0.85)) {
                    ranges.push_back(in.observation(entry.deviceID, reference,
                                                    entry.position.distance(listener)));
                }
            }
            std::optional<ListenerSearchRegion2D> region;
            // Bounds may come out infinite, not-a-number or reversed: an upper bound of -8 lies
            // below any lower bound drawn from -2 to 0.
            if (in.chance(0.3))
                region = ListenerSearchRegion2D{in.value(-2, 0), in.value(3, 8), -6, 6};
            const auto located = AdaptiveListenerTrilaterationSolver::solve(
                proposal, reference, ranges, region, std::nullopt);
            ++listeners;
            EXPECT_TRUE(unit(located.confidence)) << trial;
            EXPECT_TRUE(located.residualMeters >= 0 && std::isfinite(located.residualMeters));
            EXPECT_FALSE(located.candidates.empty());
        } catch (const AdaptiveAcousticGeometryError&) {
            ++refused;
        } catch (const ListenerAcousticLocalizationError&) {
            ++refused;
        }
    }
    // Both roads were taken often.
    EXPECT_GT(orders, 100);
    // The checks on results run only after a successful solve, so without these minimums a solver
    // that refused everything would pass.
    EXPECT_GT(layouts, 100);
    EXPECT_GT(listeners, 50);
    EXPECT_GT(refused, 500);
}

TEST(GeometryRandomInputs, SkewAnalysisGivesAReportInRangeOrOneOfItsErrors) {
    Inputs in(7);
    const std::vector<DeviceID> speakers{kA, kB, kC};
    const DeviceID microphone{Uuid::random()};
    int reports = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<ReferenceAcousticArrivalObservation> observations;
        const std::size_t rounds = 1 + in.below(13);
        for (std::size_t r = 0; r < rounds; ++r) {
            const Uuid round = Uuid::random();
            // Rounds are one second apart in nanoseconds; about 1% get a target of zero.
            const std::uint64_t target = in.chance(0.99) ? 1'000'000'000 * (r + 1) : 0;
            for (const auto& speaker : speakers) {
                if (in.chance(0.01)) continue;
                double delay = in.uniform(5, 40);
                if (in.chance(0.01)) delay = in.value(0, 2000);
                // Converting a negative, non-finite or too large double to an unsigned integer is
                // undefined, so only delays below 1e7 ms are cast. A delay of 20 ms becomes
                // 20,000,000 ns. Otherwise the offset makes `target + offset` exactly the largest
                // 64-bit value, without wrapping.
                const auto offset = std::isfinite(delay) && delay >= 0 && delay < 1e7
                                        ? static_cast<std::uint64_t>(delay * 1e6)
                                        : std::numeric_limits<std::uint64_t>::max() - target;
                // Rare branches break the round: a target one nanosecond off from its neighbours,
                // an arrival at half the target time, or a speaker that is repeated or null.
                observations.push_back({kSession, round, Uuid::random(), microphone,
                                        in.chance(0.99) ? speaker : in.device(speakers), 2,
                                        kSession, Bytes{1}, in.chance(0.995) ? target : target + 1,
                                        in.chance(0.995) ? target + offset : target / 2,
                                        in.chance(0.95) ? in.uniform(0, 3) : in.value(0, 20),
                                        in.chance(0.95) ? in.uniform(20, 40) : in.value(8, 120),
                                        in.chance(0.95) ? in.uniform(0.5, 1) : in.value(0.15, 1),
                                        in.chance(0.95) ? 1.0 : in.value(0, 1)});
            }
        }
        try {
            const auto report = AcousticOutputSkewAnalyzer::analyze(speakers, observations);
            ++reports;
            EXPECT_TRUE(unit(report.confidence)) << trial;
            // A value that is not a number fails these comparisons too, so the bounds also catch a
            // bad division.
            EXPECT_GE(report.medianOutputSkewMilliseconds, 0);
            EXPECT_LE(report.worstRoundOutputSkewMilliseconds, 1000);
            EXPECT_EQ(report.speakerSummaries.size(), speakers.size());
        } catch (const AcousticOutputSkewError&) {
        }
    }
    // Refusals are swallowed without being counted, so this minimum shows that the checks on
    // reports really ran.
    EXPECT_GT(reports, 200);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
