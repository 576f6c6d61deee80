/*
 * Follows a handheld phone through a sequence of motion readings and checks when it counts as held
 * still. The tracker keeps the start of the current run and the last timestamp, so a result
 * depends on the readings before it and their order matters. Readings within the limits extend the
 * run until it has lasted the policy's minimum time, and a bad reading ends it. A separate test
 * covers which session, device and route a piece of calibration evidence belongs to.
 */
#include "core/room/reference_handheld_stability_tracker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/room/reference_calibration_evidence_binding.hpp"
#include "tests/core/room/room_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using State = ReferenceHandheldStabilityState;

// The defaults lie within the default limits, so a step names only the time and the values that it
// wants to be unusual.
struct Reading {
    double roll = 1;
    double pitch = -2;
    double rotation = 0.1;
    double acceleration = 0.01;
    bool lock = true;
    std::int64_t at = 0;
};

ReferenceHandheldStabilityAssessment feed(ReferenceHandheldStabilityTracker& tracker,
                                          const Reading& r) {
    return tracker.update(r.roll, r.pitch, r.rotation, r.acceleration, r.lock, r.at);
}

TEST(ReferenceHandheldStabilityTracker, ReadingsInTimeOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        const char* what;
        Reading reading;
        State state;
        double progress;
        std::int64_t stable;
    };
    // Steps build on each other and cannot be reordered or removed singly. Progress is the run's
    // length over the 2000 ms minimum: the run begun at 3500 has lasted 1000 ms at 4500, which
    // gives 0.5. When several things are wrong, an unusable reading is reported first, then a lost
    // lock, then alignment.
    const Step script[] = {
        {"first in limits", {.at = 1000}, State::stabilizing, 0, 0},
        {"a second on", {.at = 2000}, State::stabilizing, 0.5, 1000},
        {"two seconds on", {.at = 3000}, State::stable, 1, 2000},
        {"time goes back, new run", {.at = 2500}, State::stabilizing, 0, 0},
        {"same time keeps the run", {.at = 2500}, State::stabilizing, 0, 0},
        {"turning too fast", {.rotation = 0.81, .at = 3000}, State::movementDetected, 0, 0},
        {"back in limits starts over", {.at = 3500}, State::stabilizing, 0, 0},
        {"roll exactly -7, rotation -0.8",
         {.roll = -7, .rotation = -0.8, .at = 4500},
         State::stabilizing,
         0.5,
         1000},
        {"roll 7.000001", {.roll = 7.000001, .at = 4600}, State::portraitAlignmentRequired, 0, 0},
        {"lock lost outranks alignment",
         {.roll = 30, .lock = false, .at = 4700},
         State::markerLockRequired,
         0,
         0},
        {"NaN outranks everything",
         {.pitch = nan, .lock = true, .at = 4800},
         State::sensorUnavailable,
         0,
         0},
        {"negative time counts as 0", {.at = -5}, State::stabilizing, 0, 0},
    };
    // Created once, outside the loop, because the run has to survive from step to step.
    ReferenceHandheldStabilityTracker tracker(ReferenceHandheldStabilityPolicy::defaultPolicy());
    for (const auto& step : script) {
        const auto a = feed(tracker, step.reading);
        EXPECT_EQ(a.state, step.state) << step.what;
        EXPECT_DOUBLE_EQ(a.progress, step.progress) << step.what;
        EXPECT_EQ(a.sample.stableDurationMilliseconds, step.stable) << step.what;
        EXPECT_EQ(a.isStable(), step.state == State::stable) << step.what;
        // The sample's lock flag is not simply the input. The NaN step passes lock = true and
        // still has to come out false, so an unusable reading cannot pass as locked.
        const bool usable =
            step.state != State::sensorUnavailable && step.state != State::markerLockRequired;
        EXPECT_EQ(a.sample.cameraMarkerLockMaintained, usable) << step.what;
        if (step.state == State::stabilizing || step.state == State::stable) {
            EXPECT_EQ(a.sample.rollDeviationDegrees, step.reading.roll) << step.what;
        }
    }
    // The last step was fed -5, which is stored as 0.
    EXPECT_EQ(tracker.lastTimestampMilliseconds(), 0);

    // After a reset a run starts at its own time, even an earlier one.
    feed(tracker, {.at = 9000});
    tracker.reset();
    EXPECT_FALSE(tracker.lastTimestampMilliseconds());
    feed(tracker, {.at = 100});
    EXPECT_EQ(tracker.stableSinceMilliseconds(), 100);
    // The run began at 100, so 2100 completes exactly 2000 ms. The final check feeds this same
    // tracker at 4100, by which time the hold has lasted 4000 ms.
    EXPECT_EQ(feed(tracker, {.at = 2100}).state, State::stable);

    // A policy without a stable time is stable at the first reading.
    auto instant = ReferenceHandheldStabilityPolicy::defaultPolicy();
    // With a minimum of 0, elapsed time over minimum would be 0 / 0. Progress has to be 1 here,
    // not NaN.
    instant.minimumStableDurationMilliseconds = 0;
    ReferenceHandheldStabilityTracker eager(instant);
    const auto first = feed(eager, {.at = 5});
    EXPECT_EQ(first.state, State::stable);
    EXPECT_EQ(first.progress, 1);
    // The tracker's sample is what capture evidence carries.
    EXPECT_TRUE(ReferenceHandheldStabilityPolicy::defaultPolicy().accepts(
        feed(tracker, {.at = 4100}).sample));
}

TEST(ReferenceCalibrationEvidenceBinding, MatchesOnlyTheSameSessionAndRoute) {
    const auto session = test::roomUuid("5E000000-0000-4000-8000-000000000001");
    const auto camera = test::roomUuid("CA000000-0000-4000-8000-000000000001");
    const auto route = test::roomUuid("AD000000-0000-4000-8000-000000000001");
    // These differ only in the route. A binding without a route matches only a query without one:
    // the missing route is not a wildcard, in either direction.
    const ReferenceCalibrationEvidenceBinding withRoute{session, test::kRoomPhone, camera, route};
    const ReferenceCalibrationEvidenceBinding withoutRoute{session, test::kRoomPhone, camera, {}};
    EXPECT_TRUE(withRoute.matches(session, test::kRoomPhone, camera, route));
    EXPECT_FALSE(withRoute.matches(session, test::kRoomPhone, camera, std::nullopt));
    EXPECT_FALSE(withoutRoute.matches(session, test::kRoomPhone, camera, route));
    EXPECT_TRUE(withoutRoute.matches(session, test::kRoomPhone, camera, std::nullopt));
    EXPECT_FALSE(withRoute.matches(session, test::kRoomSpeaker, camera, route));
    // The camera's UUID stands in for the session's, so a valid but different session is refused.
    EXPECT_FALSE(withRoute.matches(camera, test::kRoomPhone, camera, route));
    EXPECT_EQ(ReferenceCalibrationLimits::minimumDisplayCount, 2);
    EXPECT_EQ(ReferenceCalibrationLimits::maximumDisplayCount, 4);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
