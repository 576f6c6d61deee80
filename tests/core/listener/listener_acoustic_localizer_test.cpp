// The two-dimensional solver: direction hints from two microphones,
// positions from three to five.
#include "core/listener/listener_acoustic_localizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/core/listener/listener_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::kMicA;
using test::kMicB;
using test::kMicC;
using test::kMicD;
using test::kMicE;
using test::kPassed;
using test::named;
using test::thrownCase;
using Case = ListenerAcousticLocalizationErrorCase;
using Disposition = ListenerLocalizationDisposition;
namespace Localizer = ListenerAcousticLocalizer;

// The base is large so that a negative offset of a few milliseconds, as some tests here add, still
// leaves a positive unsigned time.
constexpr std::uint64_t kEmitted = 7'000'000'000;

// roomHearing fills both lists in step, one entry per microphone at the same index. The rows of
// the refusal test then break that agreement on purpose.
struct Room {
    std::vector<ListenerMicrophonePlacement> placements;
    std::vector<ListenerArrivalObservation> observations;
};

// Exact arrivals, to the nanosecond, of a cue made at `listener`.
Room roomHearing(const AcousticPoint2D& listener,
                 const std::vector<std::pair<DeviceID, AcousticPoint2D>>& microphones) {
    Room room;
    for (const auto& [id, position] : microphones) {
        room.placements.push_back({id, position, 0, 3});
        // Sound travels at 343.2 m/s here, so a microphone 3.432 m away hears the cue 10 ms, or
        // 10,000,000 ns, after kEmitted. Rounding to whole nanoseconds moves a path by well under
        // a micrometre, so the arrivals fit one point almost perfectly.
        const double seconds = listener.distance(position) / 343.2;
        room.observations.push_back(
            test::heard(id, kEmitted + static_cast<std::uint64_t>(std::llround(seconds * 1e9))));
    }
    return room;
}

// The three points are well apart and far from one line, so in rows that start from this layout
// neither spacing nor geometry causes a refusal unless the row's edit does.
const std::vector<std::pair<DeviceID, AcousticPoint2D>> kTriangle{
    {kMicA, {-2.5, -2.5}}, {kMicB, {2.5, -2.5}}, {kMicC, {0, 2.8}}};

// Each row edits a fresh copy of a room that passes and names the first refusal expected. Some
// rows carry two faults, and there the expected case fixes which check must run first, so
// reordering the checks in estimate can fail this test even when each check still works.
TEST(ListenerAcousticLocalizer, RefusesInTheOrderOfItsSteps) {
    const auto clean = roomHearing({0.5, 0.5}, kTriangle);
    struct Row {
        const char* what;
        std::function<void(Room&)> edit;
        std::string expected;
    };
    const Row rows[] = {
        {"clean", [](Room&) {}, kPassed},
        {"one microphone",
         [](Room& r) {
             // Both lists shrink together, so they still agree with each other and the count of
             // one is the only thing wrong.
             r.placements.resize(1);
             r.observations.resize(1);
         },
         named(Case::invalidParticipantCount)},
        {"six microphones",
         [](Room& r) {
             // Copying the three entries gives six in each list but also repeats every device. The
             // expected case is the count, so the count must be checked before duplicates.
             for (int i = 0; i < 3; ++i) {
                 r.placements.push_back(r.placements[i]);
                 r.observations.push_back(r.observations[i]);
             }
         },
         named(Case::invalidParticipantCount)},
        {"three placed, two heard", [](Room& r) { r.observations.pop_back(); },
         named(Case::invalidParticipantCount)},
        {"a placement twice", [](Room& r) { r.placements[2].deviceID = kMicA; },
         named(Case::duplicateParticipant)},
        {"a broken placement before a broken observation",
         [](Room& r) {
             // Two faults at once: a placement revision of 0 and an impossible peak level. The
             // placement must be the one reported, although the broken observation stands earlier
             // in its own list.
             r.placements[2].placementRevision = 0;
             r.observations[0].peakDBFS = 99;
         },
         named(Case::invalidPlacement)},
        {"heard A, A, B", [](Room& r) { r.observations[2].microphoneID = kMicA; },
         named(Case::duplicateParticipant)},
        {"heard A, B, D", [](Room& r) { r.observations[2].microphoneID = kMicD; },
         named(Case::participantMismatch)},
        {"another challenge", [](Room& r) { r.observations[1].challengeID = Uuid::random(); },
         named(Case::invalidIdentifier)},
        {"heard at revision 4, placed at 5",
         [](Room& r) {
             // Everything moves to revision 5 before one observation drops to 4, so a single
             // disagreement between an observation and its placement is enough to refuse the whole
             // set.
             for (auto& p : r.placements) p.placementRevision = 5;
             for (auto& o : r.observations) o.placementRevision = 5;
             r.observations[1].placementRevision = 4;
         },
         named(Case::stalePlacementRevision)},
        {"a path longer than the spacing allows",
         [](Room& r) { r.observations[2].arrivalMasterTimeNanoseconds += 100'000'000; },
         named(Case::impossibleArrivalDifference)},
        {"microphones on one line",
         [](Room& r) {
             // All three microphones share y = 0, which leaves a listener on one side
             // indistinguishable from its mirror image on the other.
             r.placements[0].position = {-2, 0};
             r.placements[1].position = {0, 0};
             r.placements[2].position = {2, 0};
             // Equal arrivals make every path difference zero. The old arrivals belonged to the
             // triangle and might have been refused for their differences before the geometry was
             // looked at.
             for (auto& o : r.observations) o.arrivalMasterTimeNanoseconds = kEmitted;
         },
         named(Case::ambiguousMicrophoneGeometry)},
        {"observations in another order",
         [](Room& r) { std::swap(r.observations[0], r.observations[2]); }, kPassed},
    };
    for (const auto& row : rows) {
        // The copy keeps one row's edit from leaking into the next.
        auto room = clean;
        row.edit(room);
        // thrownCase turns the outcome into text: the name of the error case, or kPassed when
        // estimate returns. The last row passes with its observations swapped, so they are matched
        // to placements by microphone and not by index.
        EXPECT_EQ(thrownCase([&] {
                      Localizer::estimate(test::listenRequest(), room.placements,
                                          room.observations);
                  }),
                  row.expected)
            << row.what;
    }
}

TEST(ListenerAcousticLocalizer, APathDifferenceMayExceedTheSpacingBy20Centimetres) {
    for (const auto& [meters, expected] :
         {std::pair{1.19, kPassed}, std::pair{-1.19, kPassed},
          std::pair{1.21, named(Case::impossibleArrivalDifference)},
          std::pair{-1.21, named(Case::impossibleArrivalDifference)}}) {
        // The microphones are 1 m apart, so the limit lies at 1.2 m: 1.19 passes and 1.21 does
        // not. The negative twins show that the size of the difference counts, whichever
        // microphone hears first.
        const std::vector<ListenerMicrophonePlacement> placements{{kMicA, {0, 0}, 0, 3},
                                                                  {kMicB, {1, 0}, 0, 3}};
        // For 1.21 m this is 3,525,641 ns. It stays signed, and the sum below is formed in signed
        // arithmetic, because B may hear the cue before A.
        const auto nanoseconds = static_cast<std::int64_t>(std::llround(meters / 343.2 * 1e9));
        const std::vector<ListenerArrivalObservation> observations{
            test::heard(kMicA, kEmitted),
            test::heard(kMicB, static_cast<std::uint64_t>(static_cast<std::int64_t>(kEmitted) +
                                                          nanoseconds))};
        EXPECT_EQ(thrownCase([&] {
                      Localizer::estimate(test::listenRequest(), placements, observations);
                  }),
                  expected)
            << meters;
    }
}

TEST(ListenerAcousticLocalizer, TwoMicrophonesGiveADirectionHint) {
    const std::vector<ListenerMicrophonePlacement> placements{{kMicB, {0, 0}, 0, 3},
                                                              {kMicA, {2, 0}, 0, 3}};
    struct Row {
        const char* what;
        // Positive when A hears the cue after B, which puts the listener nearer to B.
        std::int64_t laterAtANanoseconds;
        // In milliseconds, and taken off A's arrival time before the paths are compared. It lets
        // the first row reach a fraction of a nanosecond that the whole-number arrival cannot
        // express.
        double latencyAtA;
        std::optional<DeviceID> closer;
    };
    // B is placed first and both qualities are equal, so B is the reference.
    // 0.03 m is 87,413 ns less a little latency.
    const double deadBandLatency = (87413 - 0.03 / 343.2 * 1e9) / 1e6;
    // 0.03 m takes 87,412.587 ns, so the first row needs about 0.413 ns of latency to land on the
    // limit. Exactly on it, neither microphone is called closer. 0.031 m takes 90,326 ns, just
    // outside, and its sign picks the microphone.
    const Row rows[] = {
        {"exactly 0.03 m", 87413, deadBandLatency, std::nullopt},
        {"0.031 m farther to A", 90326, 0, kMicB},
        {"0.031 m farther to B", -90326, 0, kMicA},
    };
    for (const auto& row : rows) {
        const std::vector<ListenerArrivalObservation> observations{
            test::heard(kMicB, kEmitted),
            test::heard(kMicA,
                        static_cast<std::uint64_t>(static_cast<std::int64_t>(kEmitted) +
                                                   row.laterAtANanoseconds),
                        row.latencyAtA)};
        const auto estimate = Localizer::estimate(test::listenRequest(), placements, observations);
        EXPECT_EQ(estimate.disposition, Disposition::directionalHintOnly) << row.what;
        // Both lists name B before A, and the participants keep that order.
        EXPECT_EQ(estimate.participantIDs, (std::vector<DeviceID>{kMicB, kMicA})) << row.what;
        ASSERT_TRUE(estimate.directionHint) << row.what;
        EXPECT_EQ(estimate.directionHint->referenceMicrophoneID, kMicB) << row.what;
        EXPECT_EQ(estimate.directionHint->closerMicrophoneID, row.closer)
            << row.what << " " << estimate.directionHint->pathDifferenceMeters;
        EXPECT_FALSE(estimate.position);
    }

    // The same instant at both: no difference, spacing factor 0.5.
    const std::vector<ListenerArrivalObservation> together{test::heard(kMicB, kEmitted),
                                                           test::heard(kMicA, kEmitted)};
    const auto level = Localizer::estimate(test::listenRequest(), placements, together);
    // An exact comparison is possible because equal arrival times subtract to exactly zero.
    EXPECT_EQ(level.directionHint->pathDifferenceMeters, 0);
    EXPECT_EQ(level.confidence, 0.5);
    EXPECT_EQ(level.directionHint->closerMicrophoneID, std::nullopt);

    // A lower quality elsewhere moves the reference to the better microphone.
    auto weakB = together;
    // Index 0 is B. Only its onset confidence drops, so A becomes the better microphone although B
    // is still placed first.
    weakB[0].onsetConfidence = 0.6;
    const auto moved = Localizer::estimate(test::listenRequest(), placements, weakB);
    EXPECT_EQ(moved.directionHint->referenceMicrophoneID, kMicA);
    EXPECT_EQ(moved.participantIDs, (std::vector<DeviceID>{kMicB, kMicA}));
    // The 0.6 at B does not pull the result down: multiplying it with the spacing factor would
    // have given 0.3, while 0.5 is the smaller of the two.
    EXPECT_EQ(moved.confidence, 0.5);
}

TEST(ListenerAcousticLocalizer, MicrophoneGeometryAndEdgeScores) {
    const std::vector<AcousticPoint2D> equilateral{{0, 0}, {1, 0}, {0.5, std::sqrt(3.0) / 2}};
    const std::vector<AcousticPoint2D> rightIsosceles{{0, 0}, {1, 0}, {0, 1}};
    const std::vector<AcousticPoint2D> flat{{0, 0}, {4, 0}, {2, 0.1}};  // ratio 0.025
    const std::vector<AcousticPoint2D> line{{0, 0}, {1, 0}, {2, 0}};
    const std::vector<AcousticPoint2D> onePlace{{1, 1}, {1, 1}, {1, 1}};
    EXPECT_EQ(Localizer::microphoneGeometryScore(equilateral), 1);
    EXPECT_EQ(Localizer::microphoneGeometryScore(rightIsosceles), 1);
    // The third point stands 0.1 m off a 4 m base, a ratio of 0.025. Taking off 0.01 leaves 0.015,
    // and dividing by 0.24 gives 0.0625. The two fuller triangles above reach the cap of 1.
    EXPECT_NEAR(Localizer::microphoneGeometryScore(flat), 0.015 / 0.24, 1e-12);
    // Neither layout encloses any area. The second also has no spread at all, so it must be
    // refused rather than yield a ratio of zero to zero.
    for (const auto* positions : {&line, &onePlace}) {
        EXPECT_EQ(thrownCase([&] { Localizer::microphoneGeometryScore(*positions); }),
                  named(Case::ambiguousMicrophoneGeometry));
    }
    // An empty list gets the same refusal as a degenerate one, so callers need no separate case
    // for it.
    EXPECT_EQ(thrownCase([] { Localizer::microphoneGeometryScore({}); }),
              named(Case::ambiguousMicrophoneGeometry));

    // The arguments are a point, then the x limits, then the y limits. On the edge the score is
    // 0.4 rather than 0, and in the middle it is 1.
    EXPECT_EQ(Localizer::edgeMarginScore(0, 2, 0, 10, 0, 4), 0.4);
    EXPECT_EQ(Localizer::edgeMarginScore(5, 2, 0, 10, 0, 4), 1);
    // The nearest edge is 0.6 m away. Measured against 0.8 m, a fifth of the shorter 4 m span,
    // that is 0.75.
    EXPECT_NEAR(Localizer::edgeMarginScore(0.6, 2, 0, 10, 0, 4), 0.75, 1e-12);
}

TEST(ListenerAcousticLocalizer, AListenerOnTheRegionsEdgeIsFoundButNotTrusted) {
    // (-3, 0) is a grid point of the 6 m region.
    const auto room = roomHearing({-3, 0}, kTriangle);
    const auto estimate =
        Localizer::estimate(test::listenRequest(), room.placements, room.observations);
    // A position is still returned when confidence is too low, so a caller must look at the
    // disposition and not just at whether a position exists.
    ASSERT_TRUE(estimate.position);
    EXPECT_NEAR(estimate.position->xMeters, -3, 1e-6);
    EXPECT_NEAR(estimate.position->yMeters, 0, 1e-6);
    EXPECT_LT(estimate.residualMeters, 1e-4);
    // This is the score of a point on the edge. The fit is nearly perfect, as the residual shows,
    // and yet the edge alone holds the confidence here.
    EXPECT_EQ(estimate.confidence, 0.4);
    EXPECT_EQ(estimate.disposition, Disposition::insufficientConfidence);
    EXPECT_FALSE(estimate.automaticGeometryCompensationAllowed);
}

TEST(ListenerAcousticLocalizer, ExactArrivalsLocateSeededListeners) {
    // A fixed seed repeats the same rooms on each run with one standard library. Another library
    // may turn the same generator output into different coordinates, so the assertions must not
    // depend on particular positions.
    std::mt19937 random(19106);
    // This keeps listeners at least 0.6 m inside the x edges at -3 and 3, away from the edge
    // penalty at its strongest.
    std::uniform_real_distribution<double> inner(-2.4, 2.4);
    // Each coordinate shifts by up to 0.3 m, too little to bring the first three microphones near
    // one line. One may end up as far out as x = -3.2, so microphones may stand outside the region
    // that is searched for the listener.
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    const std::vector<AcousticPoint2D> layout{
        {-2.8, -2.6}, {2.7, -2.8}, {2.6, 2.9}, {-2.9, 2.5}, {0, 3.4}};
    const std::vector<DeviceID> ids{kMicA, kMicB, kMicC, kMicD, kMicE};
    // Each count uses the first entries of the same layout, with 30 random rooms apiece.
    for (std::size_t count = 3; count <= 5; ++count) {
        for (int trial = 0; trial < 30; ++trial) {
            std::vector<std::pair<DeviceID, AcousticPoint2D>> microphones;
            for (std::size_t i = 0; i < count; ++i) {
                // Braces evaluate their values left to right, so x draws its random number before
                // y. Function arguments would not fix that order.
                microphones.push_back(
                    {ids[i],
                     {layout[i].xMeters + jitter(random), layout[i].yMeters + jitter(random)}});
            }
            const AcousticPoint2D listener{inner(random), inner(random)};
            const auto room = roomHearing(listener, microphones);
            auto request = test::listenRequest();
            // Even trials allow compensation and odd ones do not. With the estimate ready in both,
            // the flag checked below has to follow the request.
            request.allowsAutomaticGeometryCompensation = trial % 2 == 0;
            const auto estimate = Localizer::estimate(request, room.placements, room.observations);
            // Stops the test before the next line would read a position that is not there.
            ASSERT_TRUE(estimate.position);
            EXPECT_LT(estimate.position->distance(listener), 0.01)
                << count << " microphones, listener at " << listener.xMeters << ", "
                << listener.yMeters;
            EXPECT_EQ(estimate.disposition, Disposition::readyForGeometryReview) << count;
            EXPECT_EQ(estimate.automaticGeometryCompensationAllowed, trial % 2 == 0);
            EXPECT_FALSE(estimate.roomLevelOrEqualizationAllowed);
            EXPECT_FALSE(estimate.directionHint);
            EXPECT_EQ(estimate.participantIDs.size(), count);
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
