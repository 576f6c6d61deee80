/*
 * Drives the calibration solver from whole rounds down to single placements. Simulated rounds go
 * through solve to show which input fault is reported when several are present. Hand-made samples
 * then go through pairAggregate, and hand-made aggregates through proposal, so that each stage can
 * be checked with numbers worked out on paper. Most cases are table rows whose label is printed on
 * failure. The helpers at namespace level build displays numbered from 1, while pair keys hold
 * zero-based positions in the session, so index 0 is device(1) and index 2 is device(3).
 */
#include "core/display/display_calibration_solver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/core/display/display_test_support.hpp"
#include "tools/receiver-sim/calibration/calibration_scene.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = DisplayCalibrationErrorCase;
using test::device;
namespace solver = DisplayCalibrationSolver;

// Fixes the error type to DisplayCalibrationError, so that a table can hold the expected case as a
// plain value, with nullopt for rows that must succeed.
std::optional<Case> failureOf(const std::function<void()>& check) {
    return test::failureOf<DisplayCalibrationError>(check);
}

CalibrationScene threeInARow() {
    // The fixed seed gives every test the same scene, so a failing row can be run again with the
    // same input.
    std::mt19937_64 random(7);
    return CalibrationScene::row(3, random);
}

// Round numbers start at 1 and differ within one result, so a duplicate round arises only where a
// row makes one. The narrowing to eight bits holds for the largest request here, 65.
std::vector<DisplayCalibrationRound> rounds(const CalibrationScene& scene, int count) {
    std::mt19937_64 random(11);
    std::vector<DisplayCalibrationRound> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(scene.round(static_cast<std::uint8_t>(i + 1), random));
    }
    return result;
}

// The rows pin down the order of the checks as well as their results. Where an edit breaks two
// things at once, the expected case names the one that has to be noticed first; reordering the
// checks in solve would change the reported case.
TEST(DisplayCalibrationSolver, InputChecksInOrder) {
    const auto scene = threeInARow();
    using Edit = std::function<void(DisplayCalibrationSession&,
                                    std::vector<DisplayCalibrationRound>&, DisplaySizes&)>;
    struct Row {
        const char* what;
        Edit edit;
        std::optional<Case> expected;
    };
    // An ID that is put into rounds to stand for a device the session does not list.
    const DeviceID stranger = device(0x77);
    const Row rows[] = {
        {"valid", [](auto&, auto&, auto&) {}, std::nullopt},
        {"invalid session first",
         [](auto& s, auto& r, auto&) {
             // Both the session and the round count are bad here, and the session's fault must
             // win.
             s.id = Uuid();
             r.clear();
         },
         Case::invalidSessionID},
        {"no rounds, before any size",
         [](auto&, auto& r, auto& z) {
             // With the sizes gone too, a solver that looked at sizes first would report
             // invalidDisplaySize instead.
             r.clear();
             z.clear();
         },
         Case::invalidRoundCount},
        {"65 rounds, before any size",
         [&](auto&, auto& r, auto& z) {
             // One more than the 64 rounds that a later row accepts.
             r = rounds(scene, 65);
             z.clear();
         },
         Case::invalidRoundCount},
        {"64 rounds", [&](auto&, auto& r, auto&) { r = rounds(scene, 64); }, std::nullopt},
        {"8192 x 4096 points",
         [](auto& s, auto&, auto& z) {
             // This is 33,554,432 square points, the largest area the rows accept. One more row of
             // points, in the next case, adds 8,192 and is refused.
             z[s.displayIDs[1]] = {8192, 4096};
         },
         std::nullopt},
        {"8192 x 4097 points",
         [](auto& s, auto&, auto& z) {
             z[s.displayIDs[1]] = {8192, 4097};
         },
         Case::invalidDisplaySize},
        {"0 wide",
         [](auto& s, auto&, auto& z) {
             z[s.displayIDs[2]] = {0, 10};
         },
         Case::invalidDisplaySize},
        {"size of a display no round observed is missing",
         [](auto& s, auto&, auto& z) {
             // Sizes are demanded for each display in the session and not just for those seen in a
             // round: device 0x55 appears in no observation, yet its missing size stops the solve.
             s.displayIDs.push_back(device(0x55));
             (void)z;
         },
         Case::invalidDisplaySize},
        {"a round fails its own validation",
         [](auto&, auto& r, auto&) { r[1].observations.resize(1); }, Case::invalidObservationCount},
        {"a round of another session",
         [](auto&, auto& r, auto&) { r[1].sessionID = CalibrationScene::roundID(99); },
         Case::mismatchedSession},
        {"a camera outside the session", [&](auto&, auto& r, auto&) { r[1].cameraID = stranger; },
         Case::unauthorizedCamera},
        {"a display outside the session",
         [&](auto&, auto& r, auto&) { r[1].observations[0].displayID = stranger; },
         Case::unknownDisplay},
        {"the same round twice from one camera",
         [](auto&, auto& r, auto&) { r[1].roundID = r[0].roundID; }, Case::duplicateRound},
        {"the same round from two cameras",
         [&](auto& s, auto& r, auto&) {
             // The second camera has to join the session first, or the round would fail as
             // unauthorizedCamera. Once it belongs, the repeated round ID is accepted, so
             // duplicates are judged by camera and round together.
             s.cameraIDs.push_back(stranger);
             r[1].roundID = r[0].roundID;
             r[1].cameraID = stranger;
         },
         std::nullopt},
        {"a round whose geometry fails",
         [](auto&, auto& r, auto&) { r[2].observations[1].corners = r[2].observations[0].corners; },
         Case::invalidSolution},
        {"too few pairs to connect every display",
         [](auto&, auto& r, auto&) {
             // One round with two of its three observations left gives a single pair, so the third
             // display has nothing linking it to the others.
             r.resize(1);
             r[0].observations.pop_back();
         },
         Case::insufficientConnectedObservations},
    };
    // Each row edits its own copies of the session, rounds and sizes, so no edit leaks into the
    // next row.
    for (const auto& row : rows) {
        auto session = scene.session();
        auto given = rounds(scene, 4);
        auto sizes = scene.sizes();
        row.edit(session, given, sizes);
        // Filled from inside the checked lambda. It stays empty when solve throws, and the round
        // count is then not looked at.
        std::optional<DisplayCalibrationProposal> proposal;
        EXPECT_EQ(failureOf([&] { proposal = solver::solve(session, given, sizes); }), row.expected)
            << row.what;
        if (proposal) {
            // The count follows the rounds handed in: 4 for an unedited row and 64 for the row at
            // the limit.
            EXPECT_EQ(proposal->contributingRoundCount, static_cast<std::int64_t>(given.size()))
                << row.what;
        }
    }
}

// Only dx and the weight vary between samples. The other quantities stay equal, so their merged
// values must come out unchanged whatever happens to dx.
CalibrationPairSample sample(double dx, double weight = 0.8) {
    return {dx, 10, 1.25, 2.0, 1.1, weight};
}

// Confidence is the mean weight, lowered by a factor for having few samples and by the support
// left after outliers are dropped. With weights 0.6 and 1.0 the mean is 0.8 and two samples earn
// 0.9 of it, giving 0.72. The same weights pull dx to (1500 * 0.6 + 1502 * 1.0) / 1.6 = 1501.25.
TEST(DisplayCalibrationSolver, PairAggregateMergesEachQuantityOnItsOwn) {
    const CalibrationPairKey key{0, 2};
    struct Row {
        const char* what;
        std::vector<CalibrationPairSample> samples;
        double dx;
        double confidence;
    };
    const Row rows[] = {
        {"one sample earns 0.75", {sample(1500)}, 1500, 0.75 * 0.8},
        {"two samples earn 0.9", {sample(1500, 0.6), sample(1502, 1.0)}, 1501.25, 0.9 * 0.8},
        {"three consistent samples earn their mean weight",
         {sample(1500, 0.5), sample(1501, 0.7), sample(1502, 0.9)},
         1501.0 + 0.4 / 2.1,
         0.7},
        // 1600 is further from the median than both 3.5 MADs and 8 points:
        // left out of dx, and dx's support 3/4 lowers the confidence.
        {"an outlying dx",
         {sample(1500), sample(1501), sample(1502), sample(1600)},
         1501,
         0.8 * 0.75},
    };
    for (const auto& row : rows) {
        const auto aggregate = solver::pairAggregate(key, row.samples);
        EXPECT_EQ(aggregate.key, key) << row.what;
        EXPECT_NEAR(aggregate.logicalDX, row.dx, 1e-9) << row.what;
        EXPECT_NEAR(aggregate.logicalDY, 10, 1e-9) << row.what;
        EXPECT_NEAR(aggregate.relativeScale, 1.25, 1e-12) << row.what;
        EXPECT_NEAR(aggregate.relativeRotation, 2.0, 1e-12) << row.what;
        EXPECT_NEAR(aggregate.separation, 1.1, 1e-12) << row.what;
        EXPECT_NEAR(aggregate.confidence, row.confidence, 1e-12) << row.what;
    }
    // Each entry breaks one rule while its other fields are usable. The values stand in the order
    // dx, dy, scale, rotation, separation, weight.
    const std::vector<std::vector<CalibrationPairSample>> refused = {
        {},
        {{1, 1, 60, 0, 1, 1}},  // scale beyond 50
        {{1, 1, 1, 0, 0, 1}},   // no separation
        {{1, 1, 1, 0, 1, 0}},   // weight 0
        {{std::numeric_limits<double>::infinity(), 1, 1, 0, 1, 1}},
    };
    for (const auto& samples : refused) {
        EXPECT_EQ(failureOf([&] { solver::pairAggregate(key, samples); }), Case::invalidSolution);
    }
}

// Display i gets the ID device(i + 1), in session order. Pair keys index this list, and the first
// entry serves as the reference in the placement tests.
DisplayCalibrationSession session(std::size_t count) {
    std::vector<DeviceID> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(device(static_cast<std::uint8_t>(i + 1)));
    return DisplayCalibrationSession::withCamera(
        CalibrationScene().sessionID, device(0xCA), ids,
        DisplayCalibrationCameraPolicy::dedicatedExternalReference);
}

// Uses the same numbering as session, so both must be called with matching counts unless a missing
// size is wanted.
DisplaySizes squares(std::size_t count, std::int64_t side = 1000) {
    DisplaySizes sizes;
    for (std::size_t i = 0; i < count; ++i)
        sizes[device(static_cast<std::uint8_t>(i + 1))] = {side, side};
    return sizes;
}

// Scale 1 and rotation 0 keep these out of the placement. Note that the parameters take confidence
// before separation, while the aggregate stores separation first.
CalibrationPairAggregate evidence(std::int64_t lower, std::int64_t upper, double dx, double dy,
                                  double confidence = 0.9, double separation = 1.0) {
    return {{lower, upper}, dx, dy, 1.0, 0.0, separation, confidence};
}

// The main axis is not taken from the measured distance: the target touches the anchor's edge.
// Here dx = 1500 would put its left side at 756 + 1500 - 683 = 1573, but flush placement gives
// 1512. Only the cross axis keeps the measured shift.
TEST(DisplayCalibrationPlacement, PlacesFlushBesideTheStrongestAnchor) {
    const DisplaySizes macAndIPad{{device(1), {1512, 982}}, {device(2), {1366, 1024}}};
    const auto proposal =
        solver::proposal(session(2), {evidence(0, 1, 1500, 20, 0.8)}, macAndIPad, 8);
    EXPECT_EQ(proposal.referenceDisplayID, device(1));
    EXPECT_EQ(proposal.orderedDisplayIDs, (std::vector<DeviceID>{device(1), device(2)}));
    ASSERT_EQ(proposal.placements.size(), 1u);
    const auto& placed = proposal.placements[0];
    // y = 491 + 20 - 512; the centre (2195, 511) lies to the right.
    EXPECT_EQ(placed.offset, (DisplayPoint{1512, -1}));
    EXPECT_EQ(placed.edge, DisplayEdge::right);
    EXPECT_EQ(placed.anchorID, device(1));
    EXPECT_EQ(placed.order, 1);
    EXPECT_EQ(placed.confidence, 0.8);
    // With a single placement the overall confidence is that placement's own.
    EXPECT_EQ(proposal.confidence, 0.8);
    EXPECT_EQ(proposal.contributingRoundCount, 8);

    struct Row {
        const char* what;
        double dx, dy;
        DisplayEdge edge;
        DisplayPoint offset;
    };
    // dx and dy run between centres and offsets name the top-left corner, with y growing
    // downwards. For the first row, x is the anchor's width, 1000, and y is 500 - 700 - 250 =
    // -450. To the left, x is minus the target's own width, -500. A tie between |dx| and |dy| goes
    // to the sides.
    const Row rows[] = {
        {"|dx| = |dy| goes beside", 700, -700, DisplayEdge::right, {1000, -450}},
        {"|dx| = |dy| to the left", -700, 700, DisplayEdge::left, {-500, 950}},
        {"straight below, centred", 0, 1000, DisplayEdge::below, {250, 1000}},
        {"above", 10, -1000, DisplayEdge::above, {260, -500}},
    };
    const DisplaySizes bigAndSmall{{device(1), {1000, 1000}}, {device(2), {500, 500}}};
    for (const auto& row : rows) {
        const auto result =
            solver::proposal(session(2), {evidence(0, 1, row.dx, row.dy)}, bigAndSmall, 1);
        EXPECT_EQ(result.placements.at(0).edge, row.edge) << row.what;
        EXPECT_EQ(result.placements.at(0).offset, row.offset) << row.what;
    }
}

// Two squares of equal size make the half heights cancel, 500 + dy - 500, so dy itself is what
// gets rounded. Plain truncation after adding 0.5 would turn -2.5 into -2 and fail.
TEST(DisplayCalibrationPlacement, RoundsHalvesAwayFromZero) {
    const std::pair<double, std::int64_t> rows[] = {{-0.5, -1}, {0.5, 1}, {2.4999, 2},
                                                    {-2.5, -3}, {2.5, 3}, {-0.49, 0}};
    for (const auto& [dy, expected] : rows) {
        const auto result = solver::proposal(session(2), {evidence(0, 1, 1000, dy)}, squares(2), 1);
        EXPECT_EQ(result.placements.at(0).offset, (DisplayPoint{1000, expected})) << dy;
    }
}

TEST(DisplayCalibrationPlacement, OrientsEvidenceFromTheAnchor) {
    // Display 2 joins the reference first; display 1 then joins display 2
    // through the pair (1, 2), whose anchor is its upper index.
    CalibrationPairAggregate between{{1, 2}, -1000, 40, 2.0, 10.0, 1.0, 0.7};
    // Read from its upper index, the pair is turned round: the shift (-1000, 40) becomes (1000,
    // -40), scale 2 becomes 1/2 and rotation 10 becomes -10. Added to the anchor, already at x =
    // 1000, this gives (2000, -40).
    const auto result =
        solver::proposal(session(3), {evidence(0, 2, 1000, 0), between}, squares(3), 2);
    EXPECT_EQ(result.orderedDisplayIDs, (std::vector<DeviceID>{device(1), device(3), device(2)}));
    ASSERT_EQ(result.placements.size(), 2u);
    const auto& viaUpper = result.placements[1];  // sorted by order: display 2 is last
    EXPECT_EQ(viaUpper.displayID, device(2));
    EXPECT_EQ(viaUpper.anchorID, device(3));
    EXPECT_EQ(viaUpper.edge, DisplayEdge::right);
    EXPECT_EQ(viaUpper.offset, (DisplayPoint{2000, -40}));
    EXPECT_EQ(viaUpper.relativeScale, 0.5);
    EXPECT_EQ(viaUpper.rotationDegrees, -10.0);
    EXPECT_EQ(viaUpper.order, 2);
    // The overall confidence is the mean over the placements.
    EXPECT_NEAR(result.confidence, (0.9 + 0.7) / 2, 1e-15);
}

// The anchor chosen for device(3) reveals which candidate won. In the first row, had target 2 won
// the tie, device(3) would hang on the reference, device(1), instead of on device(2).
TEST(DisplayCalibrationPlacement, CandidateTiesAreBrokenByIndex) {
    struct Row {
        const char* what;
        std::vector<CalibrationPairAggregate> aggregates;
        DeviceID anchorOfDisplay3;
    };
    const Row rows[] = {
        // Pass 1 ties between targets 1 and 2 of anchor 0: the lower target
        // wins, and display 3 then joins display 2 by the strong pair (1, 2).
        {"same anchor: lower target",
         {evidence(0, 1, 1000, 0, 0.5), evidence(0, 2, -1000, 0, 0.5),
          evidence(1, 2, 1000, 0, 0.9)},
         device(2)},
        // Separations below 0.5 count as 0.5: 0.2 does not beat 0.5.
        {"separation 0.2 scores as 0.5",
         {evidence(0, 1, 1000, 0, 0.5, 0.5), evidence(0, 2, -1000, 0, 0.5, 0.2),
          evidence(1, 2, 1000, 0, 0.9, 0.5)},
         device(2)},
        // Display 2 is placed first; then display 3 ties between anchors 0
        // and 1: the lower anchor wins.
        {"lower anchor",
         {evidence(0, 1, 1000, 0, 0.9), evidence(0, 2, -1000, 0, 0.5),
          evidence(1, 2, 1000, 0, 0.5)},
         device(1)},
    };
    for (const auto& row : rows) {
        // A copy, because the second turn reverses it in place.
        auto aggregates = row.aggregates;
        for (int turn = 0; turn < 2; ++turn) {
            const auto result = solver::proposal(session(3), aggregates, squares(3), 1);
            const auto third = std::find_if(result.placements.begin(), result.placements.end(),
                                            [](const auto& p) { return p.displayID == device(3); });
            ASSERT_NE(third, result.placements.end()) << row.what;
            EXPECT_EQ(third->anchorID, row.anchorOfDisplay3) << row.what << " turn " << turn;
            std::reverse(aggregates.begin(), aggregates.end());  // the order does not matter
        }
    }
}

TEST(DisplayCalibrationPlacement, ListsPlacementsInSpatialOrder) {
    // Session order: reference, a display to its right, one to its left.
    const auto result = solver::proposal(
        session(3), {evidence(0, 1, 1000, 0), evidence(0, 2, -1000, 0)}, squares(3), 1);
    EXPECT_EQ(result.orderedDisplayIDs, (std::vector<DeviceID>{device(3), device(1), device(2)}));
    ASSERT_EQ(result.placements.size(), 2u);
    EXPECT_EQ(result.placements[0].displayID, device(3));
    // The order is a position in orderedDisplayIDs, which includes the reference. The reference
    // has no placement of its own, so its position 1 is skipped and the orders run 0, 2.
    EXPECT_EQ(result.placements[0].order, 0);
    EXPECT_EQ(result.placements[0].edge, DisplayEdge::left);
    EXPECT_EQ(result.placements[1].displayID, device(2));
    EXPECT_EQ(result.placements[1].order, 2);
}

TEST(DisplayCalibrationPlacement, Refusals) {
    struct Row {
        const char* what;
        std::vector<CalibrationPairAggregate> aggregates;
        DisplaySizes sizes;
        Case expected;
    };
    // For the origin beyond a million it is dy that matters: |dx| is larger, so the target goes
    // beside the anchor and x is just the flush 1000, while y becomes 1,500,000. The scale limits
    // 0.02 and 50 are reciprocals, so a scale within them stays within them when a pair is read
    // from its other end.
    const Row rows[] = {
        {"only the pair (1, 2) has evidence",
         {evidence(1, 2, 1000, 0)},
         squares(3),
         Case::insufficientConnectedObservations},
        {"no evidence at all", {}, squares(3), Case::insufficientConnectedObservations},
        {"a target without a size",
         {evidence(0, 1, 1000, 0), evidence(0, 2, -1000, 0)},
         DisplaySizes{{device(1), {10, 10}}, {device(2), {10, 10}}},
         Case::insufficientConnectedObservations},
        {"an origin beyond a million",
         {evidence(0, 1, 2e6, 1.5e6), evidence(0, 2, -1000, 0)},
         squares(3),
         Case::invalidSolution},
        {"an origin that is not a number",
         {evidence(0, 1, std::nan(""), 0)},
         squares(3),
         Case::invalidSolution},
        {"a scale beyond 50",
         {CalibrationPairAggregate{{0, 1}, 1000, 0, 60, 0, 1, 1}},
         squares(2),
         Case::invalidSolution},
        {"a scale below 0.02",
         {CalibrationPairAggregate{{0, 1}, 1000, 0, 0.01, 0, 1, 1}},
         squares(2),
         Case::invalidSolution},
        {"a rotation that is not finite",
         {CalibrationPairAggregate{
             {0, 1}, 1000, 0, 1, std::numeric_limits<double>::infinity(), 1, 1}},
         squares(2),
         Case::invalidSolution},
        {"a confidence above 1", {evidence(0, 1, 1000, 0, 1.5)}, squares(2), Case::invalidSolution},
    };
    for (const auto& row : rows) {
        // The row without a third size still needs three displays, and its two aggregates tell it
        // apart from the rows meant for two. A new row must fit this rule or it will run with the
        // wrong session.
        const std::size_t count = row.sizes.size() < 3 && row.aggregates.size() < 2 ? 2 : 3;
        EXPECT_EQ(
            failureOf([&] { solver::proposal(session(count), row.aggregates, row.sizes, 1); }),
            row.expected)
            << row.what;
    }
}

// The limit of one million is inclusive in both directions and applies to each coordinate by
// itself; NaN and the infinities are refused as well.
TEST(DisplayCalibrationPlacement, ValidateCoordinate) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::tuple<double, double, bool> rows[] = {
        {0, 0, true},           {1e6, -1e6, true},        {1e6 + 0.001, 0, false},
        {0, -1000000.5, false}, {std::nan(""), 0, false}, {0, inf, false},
        {-inf, 0, false}};
    for (const auto& [x, y, valid] : rows) {
        EXPECT_EQ(failureOf([&] { solver::validateCoordinate(x, y); }),
                  valid ? std::nullopt : std::optional<Case>(Case::invalidSolution))
            << x << ", " << y;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
