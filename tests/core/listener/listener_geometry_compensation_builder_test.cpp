// Per-device distance, bearing, travel time and the delay that lines every
// device up with the farthest one.
#include "core/listener/listener_geometry_compensation_builder.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/listener/listener_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::kMicA;
using test::kMicB;
using test::kMicC;
using test::named;
using test::thrownCase;
using Case = ListenerAcousticLocalizationErrorCase;
using Disposition = ListenerLocalizationDisposition;
namespace Builder = ListenerGeometryCompensationBuilder;

// Gives an estimate that makeAdjustments accepts, so a test can spoil one field at a time. The
// participants must match the placements the test passes beside it.
ListenerLocalizationEstimate reviewed(std::vector<DeviceID> participants,
                                      AcousticPoint2D listener = {0, 0}) {
    // The two permission flags at the end are false, and adjustments are built all the same. The
    // builder therefore goes by disposition and position, and applying the result is left to its
    // caller.
    return {test::kListenSession,
            test::kListenChallenge,
            Disposition::readyForGeometryReview,
            std::move(participants),
            listener,
            std::nullopt,
            0.01,
            0.9,
            false,
            false};
}

TEST(ListenerGeometryCompensationBuilder, DelaysTheNearerDevicesToTheFarthest) {
    // B is placed first but A is named first among the participants, and A comes first in the
    // result, so placement order does not decide the output order.
    const std::vector<ListenerMicrophonePlacement> placements{{kMicB, {-1, 0}, 0, 2},
                                                              {kMicA, {3, 4}, 0, 2}};
    const auto adjustments = Builder::makeAdjustments(reviewed({kMicA, kMicB}), placements);
    ASSERT_EQ(adjustments.size(), 2u);
    EXPECT_EQ(adjustments[0].deviceID, kMicA);
    EXPECT_EQ(adjustments[0].distanceToListenerMeters, 5);
    // The angle runs from the listener to the device, counterclockwise from the positive x axis:
    // the arctangent of 4 over 3 is 53.13 degrees.
    EXPECT_NEAR(adjustments[0].azimuthDegrees, 53.13010235, 1e-8);
    // 5 m at 343.2 m/s take 14.568765 ms. A is the farthest device, so it sets the time the others
    // wait for and needs no delay itself.
    EXPECT_NEAR(adjustments[0].acousticTravelMilliseconds, 14.568765, 1e-6);
    EXPECT_EQ(adjustments[0].additionalDelayMilliseconds, 0);
    EXPECT_EQ(adjustments[1].deviceID, kMicB);
    EXPECT_EQ(adjustments[1].azimuthDegrees, 180);
    // B is 1 m away, or 2.913753 ms. Waiting 14.568765 - 2.913753 = 11.655012 ms makes its sound
    // arrive together with A's.
    EXPECT_NEAR(adjustments[1].additionalDelayMilliseconds, 11.655012, 1e-6);

    // Two devices tie for the farthest at 2 m, and neither is delayed. The third stands on the
    // listener, where no direction exists, and must report 0 degrees.
    const std::vector<ListenerMicrophonePlacement> around{
        {kMicA, {0, 2}, 0, 2}, {kMicB, {0, -2}, 0, 2}, {kMicC, {0, 0}, 0, 2}};
    const auto even = Builder::makeAdjustments(reviewed({kMicA, kMicB, kMicC}), around);
    EXPECT_EQ(even[0].azimuthDegrees, 90);
    EXPECT_EQ(even[1].azimuthDegrees, -90);
    EXPECT_EQ(even[2].azimuthDegrees, 0);  // at the listener
    EXPECT_EQ(even[0].additionalDelayMilliseconds, 0);
    EXPECT_EQ(even[1].additionalDelayMilliseconds, 0);

    // A single device is its own farthest one, so its delay is zero at whatever distance.
    const std::vector<ListenerMicrophonePlacement> alone{{kMicA, {2, 2}, 0, 2}};
    EXPECT_EQ(Builder::makeAdjustments(reviewed({kMicA}), alone)[0].additionalDelayMilliseconds, 0);
    // No participants and no placements agree with each other, so the result is empty and not an
    // error. The search for the farthest device has to cope with an empty list.
    EXPECT_TRUE(Builder::makeAdjustments(reviewed({}), {}).empty());
}

TEST(ListenerGeometryCompensationBuilder, NeedsAReviewedPositionAndExactlyItsDevices) {
    const std::vector<ListenerMicrophonePlacement> placements{{kMicA, {1, 0}, 0, 2},
                                                              {kMicB, {0, 1}, 0, 2}};
    // This keeps its position, so the refusal must come from the disposition. Checking only that a
    // position exists would let a mere hint through.
    auto hintOnly = reviewed({kMicA, kMicB});
    hintOnly.disposition = Disposition::directionalHintOnly;
    auto weak = reviewed({kMicA, kMicB});
    weak.disposition = Disposition::insufficientConfidence;
    auto noPosition = reviewed({kMicA, kMicB});
    // The opposite contradiction: the disposition promises a position that is absent.
    noPosition.position.reset();
    auto stale = placements;
    stale[1].placementRevision = 0;
    auto twice = placements;
    // As a set, the placed devices equal the single participant. Only a check for repeats can
    // catch this, and the row expects that case rather than a mismatch.
    twice[1].deviceID = kMicA;
    // The same empty identifier is used as participant and as placement, so the two lists agree
    // and the identifier itself is what gets refused.
    const std::vector<ListenerMicrophonePlacement> anonymous{{DeviceID{}, {1, 0}, 0, 2}};
    struct Row {
        const char* what;
        ListenerLocalizationEstimate estimate;
        std::vector<ListenerMicrophonePlacement> placements;
        std::string expected;
    };
    // Participants and placements must match in both directions: neither an extra placement nor a
    // missing one is skipped over.
    const Row rows[] = {
        {"a direction hint with a position", hintOnly, placements,
         named(Case::positionUnavailable)},
        {"weak", weak, placements, named(Case::positionUnavailable)},
        {"reviewed without a position", noPosition, placements, named(Case::positionUnavailable)},
        {"a device that is not a participant", reviewed({kMicA}), placements,
         named(Case::participantMismatch)},
        {"a participant without a placement", reviewed({kMicA, kMicB, kMicC}), placements,
         named(Case::participantMismatch)},
        {"revision 0", reviewed({kMicA, kMicB}), stale, named(Case::invalidPlacement)},
        {"no device", reviewed({DeviceID{}}), anonymous, named(Case::invalidIdentifier)},
        {"one device placed twice", reviewed({kMicA}), twice, named(Case::duplicateParticipant)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] { Builder::makeAdjustments(row.estimate, row.placements); }),
                  row.expected)
            << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
