/*
 * Generates rows of displays whose true positions are known, simulates pictures of them, and
 * compares the solver's proposal with that truth. CalibrationScene supplies the session, the sizes
 * and the rounds, solver::solve turns them into a proposal, and expectTruth checks it. Later tests
 * feed in damaged rounds and extreme layout numbers, where a bounded result or the matching error
 * type is accepted. A scene and its pictures draw from the same seeded generator, so adding or
 * moving a draw changes all the data after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "core/display/display_calibration_solver.hpp"
#include "core/display/display_cluster_anchoring.hpp"
#include "tests/core/display/display_test_support.hpp"
#include "tools/receiver-sim/calibration/calibration_scene.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace solver = DisplayCalibrationSolver;

// The generator is taken by reference and moves on, so two calls on one scene need not give the
// same rounds. Round numbers start at 1 and are cast to eight bits, so they stay distinct only up
// to a count of 255.
std::vector<DisplayCalibrationRound> pictures(const CalibrationScene& scene,
                                              std::mt19937_64& random, double noise,
                                              int count = 8) {
    std::vector<DisplayCalibrationRound> rounds;
    for (int i = 0; i < count; ++i) {
        rounds.push_back(scene.round(static_cast<std::uint8_t>(i + 1), random, noise));
    }
    return rounds;
}

// The proposal against the scene's truth: every display where it stands (x
// exactly, being placed flush; y within `tolerance`), attached to a
// neighbour in the row on the side where that neighbour stands, listed from
// left to right.
void expectTruth(const CalibrationScene& scene, const DisplayCalibrationProposal& proposal,
                 std::int64_t tolerance, const std::string& what) {
    const std::size_t n = scene.displays.size();
    std::vector<DeviceID> leftToRight(n);
    // spatialOrder maps a session index to a position in the row, so this line inverts it. With
    // spatialOrder {2, 0, 1}, display 1 stands leftmost and the list becomes displays 1, 2, 0.
    for (std::size_t s = 0; s < n; ++s) leftToRight[scene.spatialOrder[s]] = scene.displays[s].id;
    EXPECT_EQ(proposal.orderedDisplayIDs, leftToRight) << what;
    EXPECT_EQ(proposal.referenceDisplayID, scene.displays[0].id) << what;
    // The reference display has no placement of its own, hence n - 1. A fatal failure leaves only
    // this helper, and the calling test goes on with its next scene.
    ASSERT_EQ(proposal.placements.size(), n - 1) << what;
    // Placements name displays by ID while the scene's arrays go by session index. An unknown ID
    // is recorded as a failure and mapped to 0, which keeps the lookups below in range.
    auto sessionIndex = [&](const DeviceID& id) {
        for (std::size_t s = 0; s < n; ++s) {
            if (scene.displays[s].id == id) return s;
        }
        ADD_FAILURE() << what << ": unknown display";
        return std::size_t{0};
    };
    for (const auto& placement : proposal.placements) {
        const std::size_t s = sessionIndex(placement.displayID);
        const std::size_t anchor = sessionIndex(placement.anchorID);
        const auto truth = scene.truthOffset(s);
        EXPECT_NEAR(placement.offset.x, truth.x, 1) << what << " display " << s;
        EXPECT_NEAR(placement.offset.y, truth.y, tolerance) << what << " display " << s;
        // Positions are made signed before they are subtracted: with unsigned values, 0 - 1 would
        // wrap to a huge number instead of giving a distance of 1.
        const auto position = static_cast<std::int64_t>(scene.spatialOrder[s]);
        const auto anchorPosition = static_cast<std::int64_t>(scene.spatialOrder[anchor]);
        EXPECT_EQ(std::abs(position - anchorPosition), 1) << what << " display " << s;
        EXPECT_EQ(placement.edge,
                  position > anchorPosition ? DisplayEdge::right : DisplayEdge::left)
            << what << " display " << s;
        EXPECT_EQ(placement.order, position) << what;
        const auto& size = scene.displays[s].size;
        const auto& anchorSize = scene.displays[anchor].size;
        // Linear scale is the square root of the area ratio. A 3840 x 2160 display beside a 1920 x
        // 1080 one has four times the area, so its expected scale is 2.
        const double apparent =
            std::sqrt(static_cast<double>(size.width * size.height) /
                      static_cast<double>(anchorSize.width * anchorSize.height));
        // Dividing first makes the 0.01 a proportion, so large and small scales get the same one
        // percent.
        EXPECT_NEAR(placement.relativeScale / apparent, 1.0, 0.01) << what;
        EXPECT_NEAR(placement.rotationDegrees, 0.0, 0.5) << what;
    }
    EXPECT_GT(proposal.confidence, 0.8) << what;
    EXPECT_LE(proposal.confidence, 1.0) << what;
}

TEST(DisplayCalibrationGroundTruth, WithoutNoiseTheOffsetsAreTheTruth) {
    // Four row lengths with six seeds each give 24 scenes. The multiplier 100 keeps the generator
    // seeds distinct: they run from 102 for two displays with seed 1 to 605 for five displays with
    // seed 6.
    for (std::size_t count = 2; count <= 5; ++count) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            std::mt19937_64 random(seed * 100 + count);
            const auto scene = CalibrationScene::row(count, random);
            const auto proposal =
                solver::solve(scene.session(), pictures(scene, random, 0), scene.sizes());
            // Even without noise one unit is allowed, as offsets are compared after rounding.
            expectTruth(scene, proposal, 1,
                        std::to_string(count) + " displays, seed " + std::to_string(seed));
            // All eight pictures are flawless, so none may be dropped from the solution.
            EXPECT_EQ(proposal.contributingRoundCount, 8);
        }
    }
}

// Corner noise of 0.0005 of the image height is 1.5 pixels of a 3024-pixel
// picture. The row spans about 60 % of the picture, so at 5 displays a point
// is about 1e-4 camera units and each corner moves by some 4 points; a centre
// (four corners) by about 2, a pair's offset by about 3 per round and, over 8
// rounds, by about 1. Vertical positions add up along the chain of at most 4
// pairs from the reference: about 2 points, so 8 is four standard deviations.
// Horizontal positions are flush and stay exact.
TEST(DisplayCalibrationGroundTruth, SmallNoiseStaysWithinEightPoints) {
    // The multiplier is 1000 here and 100 in the test without noise, so the two tests do not share
    // generator seeds.
    for (std::size_t count = 2; count <= 5; ++count) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            std::mt19937_64 random(seed * 1000 + count);
            const auto scene = CalibrationScene::row(count, random);
            const auto proposal =
                solver::solve(scene.session(), pictures(scene, random, 0.0005), scene.sizes());
            expectTruth(scene, proposal, 8,
                        std::to_string(count) + " displays, seed " + std::to_string(seed));
        }
    }
}

TEST(DisplayCalibrationGroundTruth, ShufflingChangesOnlyTheLastDigits) {
    for (std::size_t count = 2; count <= 5; ++count) {
        std::mt19937_64 random(count);
        const auto scene = CalibrationScene::row(count, random);
        auto rounds = pictures(scene, random, 0.0005);
        // The result for the original order is the yardstick for all three turns, while the rounds
        // themselves are shuffled further each time and never put back.
        const auto proposal = solver::solve(scene.session(), rounds, scene.sizes());
        for (int turn = 0; turn < 3; ++turn) {
            std::shuffle(rounds.begin(), rounds.end(), random);
            // Both levels are shuffled, the rounds and the observations within each, because a
            // solver could depend on either order.
            for (auto& round : rounds) {
                std::shuffle(round.observations.begin(), round.observations.end(), random);
            }
            const auto shuffled = solver::solve(scene.session(), rounds, scene.sizes());
            EXPECT_EQ(shuffled.orderedDisplayIDs, proposal.orderedDisplayIDs);
            ASSERT_EQ(shuffled.placements.size(), proposal.placements.size());
            for (std::size_t i = 0; i < proposal.placements.size(); ++i) {
                const auto& a = proposal.placements[i];
                const auto& b = shuffled.placements[i];
                EXPECT_EQ(a.displayID, b.displayID);
                EXPECT_EQ(a.anchorID, b.anchorID);
                EXPECT_EQ(a.edge, b.edge);
                EXPECT_EQ(a.order, b.order);
                // Offsets must match exactly, while scale, rotation and confidence get a tiny
                // tolerance: adding floating-point numbers in another order can change their last
                // digits.
                EXPECT_EQ(a.offset, b.offset);
                EXPECT_NEAR(a.relativeScale, b.relativeScale, 1e-9);
                EXPECT_NEAR(a.rotationDegrees, b.rotationDegrees, 1e-9);
                EXPECT_NEAR(a.confidence, b.confidence, 1e-12);
            }
            EXPECT_NEAR(shuffled.confidence, proposal.confidence, 1e-12);
        }
    }
}

TEST(DisplayCalibrationGroundTruth, OneGrossOutlierRoundIsOutvoted) {
    for (std::size_t count = 2; count <= 5; ++count) {
        std::mt19937_64 random(count + 40);
        const auto scene = CalibrationScene::row(count, random);
        // These rounds are solved as they are and then copied, so the two proposals differ only by
        // the one round that is altered.
        const auto clean = pictures(scene, random, 0);
        const auto expected = solver::solve(scene.session(), clean, scene.sizes());

        // Round 3 sees one display some 250 points off, toward the middle of
        // the picture (so that its corners stay inside the image).
        auto rounds = clean;
        // Index count / 2 gives the second observation for two or three displays and the third for
        // four or five.
        auto& moved = rounds[2].observations[count / 2];
        const auto centre = moved.corners.topLeft;
        // The top left corner stands in for the centre when the direction is chosen. A corner at x
        // = 0.7 moves to 0.67, and one at 0.2 moves to 0.23.
        const double dx = centre.x < 0.5 ? 0.03 : -0.03;
        const double dy = centre.y < 0.5 ? 0.03 : -0.03;
        // All four corners move by the same amount, so the outline keeps its size and angle and
        // only its position is wrong.
        for (auto* corner : {&moved.corners.topLeft, &moved.corners.topRight,
                             &moved.corners.bottomRight, &moved.corners.bottomLeft}) {
            corner->x += dx;
            corner->y += dy;
        }
        const auto proposal = solver::solve(scene.session(), rounds, scene.sizes());
        ASSERT_EQ(proposal.placements.size(), expected.placements.size());
        for (std::size_t i = 0; i < expected.placements.size(); ++i) {
            EXPECT_EQ(proposal.placements[i].displayID, expected.placements[i].displayID);
            // Exact equality rules out plain averaging: an error of 250 points in one of eight
            // rounds would still shift the mean by about 31.
            EXPECT_EQ(proposal.placements[i].offset, expected.placements[i].offset) << count;
        }
        // The stray round may not move the result, but it has to show as lower confidence.
        // expectTruth below still asks for more than 0.8.
        EXPECT_LT(proposal.confidence, expected.confidence) << count;
        expectTruth(scene, proposal, 1, "outlier, " + std::to_string(count) + " displays");
    }
}

// Any mix of rounds, sizes and layouts gives either a result within the
// limits or the area's error; nothing else is thrown and nothing overflows.
TEST(DisplayCalibrationGroundTruth, RandomInputsGiveAResultOrTheAreasError) {
    std::mt19937_64 random(20261215);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Gives an index from 0 to n - 1. n must be at least 1, because 0 - 1 wraps around.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Values on the limits of the range 0 to 1, just outside them, and ones that defeat ordinary
    // comparisons: NaN compares false with everything, and -0.0 equals 0.0.
    const double weird[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -0.1,
                            1.1,
                            0.0,
                            1.0,
                            -0.0,
                            1e-300};
    // Counts the inputs that were solved. Without the check at the end, a solver that refused
    // everything would pass; more than 300 of the 3000 must succeed.
    int solved = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        const std::size_t count = 2 + pick(4);
        auto scene = CalibrationScene::row(count, random);
        auto session = scene.session();
        auto sizes = scene.sizes();
        auto rounds = pictures(scene, random, unit(random) < 0.5 ? 0 : unit(random) * 0.01,
                               1 + static_cast<int>(pick(9)));
        // Zero to three edits are made, and they can pile up on the same round or observation.
        // With zero edits the input stays as the scene produced it.
        for (std::size_t edits = pick(4); edits > 0; --edits) {
            auto& round = rounds[pick(rounds.size())];
            auto& observation = round.observations[pick(round.observations.size())];
            // The edits rearrange or change this local list in the order top left, top right,
            // bottom right, bottom left, and then write back the whole outline.
            auto points = observation.corners.points();
            switch (pick(9)) {
                case 0: {
                    auto& corner = points[pick(4)];
                    (pick(2) ? corner.x : corner.y) = weird[pick(std::size(weird))];
                    observation.corners = {points[0], points[1], points[2], points[3]};
                    break;
                }
                case 1:  // crossed
                    observation.corners = {points[0], points[2], points[1], points[3]};
                    break;
                case 2:  // mirrored
                    observation.corners = {points[3], points[2], points[1], points[0]};
                    break;
                case 3:
                    // Makes a duplicate display within the round, unless the first observation was
                    // the one picked; then nothing changes.
                    observation.displayID = round.observations[0].displayID;
                    break;
                case 4:
                    observation.confidence = weird[pick(std::size(weird))];
                    break;
                case 5:
                    // Each side runs from -10 to 8989, so zero and negative sizes turn up as well
                    // as usable ones.
                    sizes[session.displayIDs[pick(count)]] = {
                        static_cast<std::int64_t>(pick(9000)) - 10,
                        static_cast<std::int64_t>(pick(9000)) - 10};
                    break;
                case 6:
                    // Gives two rounds the same ID, unless the first round was picked.
                    round.roundID = rounds[0].roundID;
                    break;
                case 7:
                    round.imageSize = {static_cast<std::int64_t>(pick(40000)),
                                       static_cast<std::int64_t>(pick(40000))};
                    break;
                default:
                    // At least two observations stay, so later picks from this round never work on
                    // an empty list.
                    if (round.observations.size() > 2) round.observations.pop_back();
                    break;
            }
        }
        // Only the calibration error is caught. Another exception type would leave the test body
        // and fail the test.
        try {
            const auto proposal = solver::solve(session, rounds, sizes);
            ++solved;
            ASSERT_EQ(proposal.placements.size(), count - 1);
            // Comparing as sets ignores the order and checks that the proposal names the session's
            // displays and no others.
            EXPECT_EQ(std::set<DeviceID>(proposal.orderedDisplayIDs.begin(),
                                         proposal.orderedDisplayIDs.end()),
                      std::set<DeviceID>(session.displayIDs.begin(), session.displayIDs.end()));
            EXPECT_GE(proposal.confidence, 0.0);
            EXPECT_LE(proposal.confidence, 1.0);
            for (const auto& placement : proposal.placements) {
                EXPECT_LE(std::abs(placement.offset.x), 1'000'000);
                EXPECT_LE(std::abs(placement.offset.y), 1'000'000);
                // 0.02 is 1 / 50, so the limits are the same whichever display of a pair is taken
                // as the anchor.
                EXPECT_GE(placement.relativeScale, 0.02);
                EXPECT_LE(placement.relativeScale, 50.0);
                // The range excludes -180 and includes 180, which gives a half turn a single
                // representation.
                EXPECT_GT(placement.rotationDegrees, -180.0);
                EXPECT_LE(placement.rotationDegrees, 180.0);
            }
            const DisplayEdge edges[] = {DisplayEdge::left, DisplayEdge::right, DisplayEdge::above,
                                         DisplayEdge::below};
            std::vector<DisplayRectangle> monitors;
            for (std::size_t m = pick(3); m > 0; --m) {
                // Origins run from -10000 to 9999 and sides from 0 to 3999, so monitors can
                // overlap or be empty.
                monitors.push_back({{static_cast<std::int64_t>(pick(20000)) - 10000,
                                     static_cast<std::int64_t>(pick(20000)) - 10000},
                                    {static_cast<std::int64_t>(pick(4000)),
                                     static_cast<std::int64_t>(pick(4000))}});
            }
            // Anchoring may refuse a valid proposal, for which it has its own error type. When it
            // accepts, there must be one bounded origin for each display.
            try {
                const auto origins = DisplayClusterAnchoring::anchor(
                    proposal, sizes, 1 + static_cast<std::int64_t>(pick(8192)), 982, edges[pick(4)],
                    monitors);
                EXPECT_EQ(origins.size(), count);
                for (const auto& [id, origin] : origins) {
                    EXPECT_LE(std::abs(origin.x), 1'000'000);
                    EXPECT_LE(std::abs(origin.y), 1'000'000);
                }
            } catch (const DisplayClusterAnchoringError&) {
            }
        } catch (const DisplayCalibrationError&) {
        }
    }
    // The loop is not only refusals.
    EXPECT_GT(solved, 300);
}

TEST(DisplayCalibrationGroundTruth, RandomLayoutsNeverOverflow) {
    std::mt19937_64 random(42);
    // The extreme values are where plain arithmetic breaks: kMax + 1 does not fit, and neither
    // does -kMin, which would be one more than kMax.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // About half the numbers are extremes and the rest lie between -10000 and 9999, so that some
    // steps succeed and later ones work on a layout with several displays.
    auto number = [&]() -> std::int64_t {
        const std::int64_t extremes[] = {kMax, kMin, kMax - 1, kMin + 1, 0, -1, 1, 8192};
        if (pick(2)) return extremes[pick(std::size(extremes))];
        return static_cast<std::int64_t>(pick(20000)) - 10000;
    };
    const DisplayEdge edges[] = {DisplayEdge::left, DisplayEdge::right, DisplayEdge::above,
                                 DisplayEdge::below};
    // Three ordinary alignments are mixed with NaN and with values on either side of the range 0
    // to 1.
    const double alignments[] = {0.5, 0.0, 1.0, std::numeric_limits<double>::quiet_NaN(), -3, 7};
    for (int iteration = 0; iteration < 3000; ++iteration) {
        // This call is outside the try block, so creating a layout must not throw, whatever the
        // two numbers are.
        DisplayLayout layout = DisplayLayout::withPrimary(
            {test::device(1), 1, "main", {}, {number(), number()}, false});
        std::vector<DisplayRectangle> monitors;
        for (std::size_t m = pick(3); m > 0; --m) {
            monitors.push_back({{number(), number()}, {number(), number()}});
        }
        // The eight steps share one layout, and a refused step does not end the sequence. The next
        // step therefore also tests the state a refusal leaves behind.
        for (int step = 0; step < 8; ++step) {
            // IDs run from 1 to 6 while the layout starts with display 1 alone, so a step may name
            // a display that is absent.
            const DeviceID id = test::device(static_cast<std::uint8_t>(1 + pick(6)));
            try {
                switch (pick(5)) {
                    case 0:
                        // The new display draws its own ID, which may already be in the layout or
                        // equal the ID it is to be attached to.
                        layout.attach({test::device(static_cast<std::uint8_t>(1 + pick(6))),
                                       std::nullopt,
                                       "r",
                                       {},
                                       {number(), number()},
                                       false},
                                      id, edges[pick(4)], number(), alignments[pick(6)]);
                        break;
                    case 1:
                        layout.moveDisplay(id, {number(), number()});
                        break;
                    case 2:
                        layout.shiftToAvoidOverlap(id, edges[pick(4)], monitors);
                        break;
                    case 3:
                        layout.validate(monitors);
                        break;
                    default:
                        (void)layout.display({number(), number()});
                        break;
                }
            } catch (const DisplayLayoutError&) {
            }
        }
        // Checked after the steps, so refused attachments may not have pushed the layout over its
        // limit either.
        EXPECT_LE(layout.displays.size(), DisplayLayout::maximumDisplayCount);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
