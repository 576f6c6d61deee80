#include <gtest/gtest.h>

#include <random>

#include "core/display/display_calibration_solver.hpp"
#include "core/display/display_cluster_anchoring.hpp"
#include "core/display/display_placement_resolver.hpp"
#include "core/layout/calibration_surface_validation_barrier.hpp"
#include "tests/core/display/display_test_support.hpp"
#include "tests/core/protocol/protocol_fixtures.hpp"
#include "tools/receiver-sim/calibration/calibration_scene.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

const DeviceID kHost = test::device(0xF0);

// A receiver showing its display at scale 2 on a panel of exactly that size.
CalibrationSurfaceState surfaceOf(const DisplaySize& points) {
    ReceiverCapabilities capabilities = testing::validCapabilities();
    capabilities.nativeWidth = points.width * 2;
    capabilities.nativeHeight = points.height * 2;
    capabilities.maximumStreamPixelDimension.reset();
    return {{points.width * 2, points.height * 2, 2.0, 60}, capabilities};
}

// From camera rounds to an applied arrangement, as the user sees it: the
// solved cluster is anchored to the right of a 1512 x 982 main display past
// the monitor that stands there, each display is attached and then placed at
// its anchored origin, the whole layout validates, and the receivers' surface
// confirmation holds back the arrangement until it completes.
TEST(CalibrationRoad, FromRoundsToAValidatedLayout) {
    for (std::size_t count = 2; count <= 4; ++count) {
        std::mt19937_64 random(count * 7);
        const auto scene = CalibrationScene::row(count, random);
        std::vector<DisplayCalibrationRound> rounds;
        for (std::uint8_t i = 1; i <= 8; ++i) rounds.push_back(scene.round(i, random, 0.0003));
        const auto proposal =
            DisplayCalibrationSolver::solve(scene.session(), rounds, scene.sizes());

        const DisplayRectangle monitor{{1512, 0}, {1920, 1080}};
        const auto origins = DisplayClusterAnchoring::anchor(proposal, scene.sizes(), 1512, 982,
                                                             DisplayEdge::right, {monitor});
        ASSERT_EQ(origins.size(), count);
        EXPECT_NO_THROW(
            DisplayClusterAnchoring::validatePlacement(origins, scene.sizes(), 1512, 982));
        for (const auto& placement : proposal.placements) {
            const auto& reference = origins.at(proposal.referenceDisplayID);
            EXPECT_EQ(
                origins.at(placement.displayID),
                (DisplayPoint{reference.x + placement.offset.x, reference.y + placement.offset.y}));
        }

        DisplayLayout layout =
            DisplayLayout::withPrimary({kHost, 1, "Built-in", {}, {1512, 982}, true});
        DeviceID previous = kHost;
        std::uint32_t displayID = 2;
        for (const auto& id : proposal.orderedDisplayIDs) {
            layout.attach({id, displayID++, "receiver", {}, scene.sizes().at(id), false}, previous,
                          DisplayEdge::right, 0, 0.5);
            previous = id;
        }
        // From the right: a display never lands on one still waiting at its
        // attached place. Until the last move some of them still stand on the
        // monitor, so only the finished layout is checked against it.
        for (auto id = proposal.orderedDisplayIDs.rbegin(); id != proposal.orderedDisplayIDs.rend();
             ++id) {
            EXPECT_TRUE(DisplayPlacementResolver::place(*id, origins.at(*id), layout, {}));
        }
        EXPECT_NO_THROW(layout.validate({monitor})) << count;
        for (const auto& node : layout.displays) {
            if (!node.isPrimary) {
                EXPECT_EQ(node.origin, origins.at(node.id));
            }
        }

        std::map<DeviceID, CalibrationSurfaceState> surfaces;
        for (const auto& id : proposal.orderedDisplayIDs) {
            surfaces[id] = surfaceOf(scene.sizes().at(id));
        }
        CalibrationSurfaceValidationBarrier barrier(
            proposal.sessionID, *Uuid::parse("C4C4C4C4-0000-4000-8000-000000000001"), surfaces);
        for (const auto& [receiver, challenge] : barrier.expectedValidations()) {
            EXPECT_FALSE(barrier.isComplete());
            barrier.accept(challenge, true, receiver);
        }
        EXPECT_TRUE(barrier.isComplete());
        EXPECT_NO_THROW(barrier.complete(surfaces));
        auto changed = surfaces;
        changed.begin()->second.displayMode.refreshRate = 30;
        try {
            barrier.complete(changed);
            ADD_FAILURE() << "a changed refresh rate completed";
        } catch (const CalibrationSurfaceValidationBarrierError& error) {
            EXPECT_EQ(error.errorCase(),
                      CalibrationSurfaceValidationBarrierErrorCase::surfaceChanged);
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
