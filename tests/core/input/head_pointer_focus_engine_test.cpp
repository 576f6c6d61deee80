/*
 * Drives the head pointer engine with made-up angles and timestamps, with no real clock. A sample
 * selects the nearest calibrated screen if it is close enough and clearly nearer than the next;
 * facing it for the dwell time makes it stable, and may arm it. Taking the armed target consumes
 * it, starts a cooldown and records the screen as the last one moved to. Because state carries
 * over between samples, the order and the times of the calls in each test matter.
 */
#include "core/input/head_pointer_focus_engine.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// A orders before B, which decides the tie test below.
const DeviceID kA{*Uuid::parse("0A000000-0000-4000-8000-000000000000")};
const DeviceID kB{*Uuid::parse("0B000000-0000-4000-8000-000000000000")};

// A lies straight ahead at yaw 0 and B at yaw 0.6, both at pitch 0. The flag true lets a screen be
// armed; with false it can become stable but is not armed, as the last test shows.
HeadPointerFocusEngine twoScreens() {
    HeadPointerFocusEngine engine(HeadPointerFocusConfiguration::host());
    engine.calibrate(kA, true, 0, 0);
    engine.calibrate(kB, true, 0.6, 0);
    return engine;
}

// Holds the head at `yaw` from `from` to exactly `to`, a sample every 50 ms.
std::optional<DeviceID> hold(HeadPointerFocusEngine& engine, double yaw, double from, double to) {
    std::optional<DeviceID> stable;
    // Each time is computed from the index, so rounding does not build up, and the strict bound
    // leaves the sample at the end time to the final call.
    for (int i = 0; from + i * 0.05 < to; ++i)
        stable = engine.update(true, yaw, 0, from + i * 0.05);
    return engine.update(true, yaw, 0, to);
}

TEST(HeadPointerFocusEngine, DwellsArmsAndCoolsDown) {
    auto engine = twoScreens();
    // The dwell runs from this first sample: at 10.20 only 0.20 s have passed, at 10.25 the full
    // 0.25 s. Both ends are exact in binary, so the boundary comparison is not blurred by
    // rounding.
    EXPECT_EQ(engine.update(true, 0.05, 0, 10.00), std::nullopt);
    EXPECT_EQ(engine.update(true, 0.05, 0, 10.10), std::nullopt);
    EXPECT_EQ(engine.update(true, 0.05, 0, 10.20), std::nullopt);
    EXPECT_EQ(engine.update(true, 0.05, 0, 10.25), kA);
    EXPECT_EQ(engine.armedTarget(), kA);
    // Taking empties the armed slot and sets the cooldown to 10.25 + 1 = 11.25, so the second call
    // finds nothing.
    EXPECT_EQ(engine.takeArmedTarget(10.25), kA);
    EXPECT_DOUBLE_EQ(engine.cooldownUntil(), 11.25);
    EXPECT_EQ(engine.takeArmedTarget(10.3), std::nullopt);

    // B becomes stable inside the cooldown and is never armed while held.
    engine.update(true, 0.6, 0, 10.30);
    EXPECT_EQ(engine.update(true, 0.6, 0, 10.55), kB);
    EXPECT_EQ(engine.armedTarget(), std::nullopt);
    // Runs 0.75 s past the end of the cooldown at 11.25. A screen that became stable during the
    // cooldown is not armed later just because the head stays there.
    EXPECT_EQ(hold(engine, 0.6, 10.6, 12.0), kB);
    EXPECT_EQ(engine.takeArmedTarget(12.0), std::nullopt);

    // Back to A, the screen last moved to: stable but not armed. Facing no
    // screen for the reset time forgets it, and a new dwell arms A.
    engine.update(true, 0.0, 0, 12.05);
    EXPECT_EQ(engine.update(true, 0.0, 0, 12.40), kA);
    EXPECT_EQ(engine.armedTarget(), std::nullopt);
    // Yaw 1.5 is 0.9 from B and 1.5 from A, outside the radius of both, and it is held for 0.5 s.
    engine.update(true, 1.5, 0, 12.45);
    EXPECT_EQ(engine.update(true, 1.5, 0, 12.95), std::nullopt);
    engine.update(true, 0.0, 0, 13.00);
    EXPECT_EQ(engine.update(true, 0.0, 0, 13.30), kA);
    EXPECT_EQ(engine.takeArmedTarget(13.30), kA);
}

TEST(HeadPointerFocusEngine, LooksBackAtTheScreenBeforeTheLastOne) {
    auto engine = twoScreens();
    // Each hold lasts 0.3 s, longer than the dwell, and starts after the previous cooldown: those
    // end at 2.3 and 3.8, the next holds begin at 2.5 and 4.0. A can be armed again because B has
    // replaced it as the last screen moved to.
    hold(engine, 0.0, 1.0, 1.3);
    ASSERT_EQ(engine.takeArmedTarget(1.3), kA);
    hold(engine, 0.6, 2.5, 2.8);
    ASSERT_EQ(engine.takeArmedTarget(2.8), kB);
    hold(engine, 0.0, 4.0, 4.3);
    EXPECT_EQ(engine.takeArmedTarget(4.3), kA);
}

TEST(HeadPointerFocusEngine, NearestScreenNeedsRadiusAndMargin) {
    auto engine = twoScreens();
    // 0.3 from both: ambiguous, a neutral sample.
    EXPECT_EQ(hold(engine, 0.3, 1.0, 1.5), std::nullopt);
    // 0.24 from B, 0.36 from A (outside the radius, yet its distance counts
    // for the margin).
    EXPECT_EQ(hold(engine, 0.36, 2.0, 2.3), kB);

    // Angles wrap around: 3.1 and -3.1 differ by 6.2 as numbers but by about 0.083 on the circle,
    // so A is near and B, at 0, is 3.1 away.
    HeadPointerFocusEngine wrap;
    wrap.calibrate(kA, true, 3.1, 0);
    wrap.calibrate(kB, true, 0, 0);
    ASSERT_TRUE(wrap.angularDistance(kA, -3.1, 0));
    EXPECT_NEAR(*wrap.angularDistance(kA, -3.1, 0), 2 * std::numbers::pi - 6.2, 1e-12);
    EXPECT_EQ(hold(wrap, -3.1, 1.0, 1.3), kA);
    // There is no distance for an angle that is not a number, nor for a screen without a
    // calibration.
    EXPECT_EQ(wrap.angularDistance(kA, NAN, 0), std::nullopt);
    EXPECT_EQ(wrap.angularDistance(DeviceID{}, 0, 0), std::nullopt);
}

TEST(HeadPointerFocusEngine, TiesGoToTheFirstIdentifierOnlyWithoutAMargin) {
    // The fourth argument, the margin, is 0, so two screens at equal distance are not ambiguous. B
    // is calibrated first, which shows that the identifier breaks the tie and not the order of the
    // calls.
    HeadPointerFocusEngine strict(HeadPointerFocusConfiguration::clamped(0.25, 0.4, 0.35, 0, 1));
    strict.calibrate(kB, true, 0.1, 0);
    strict.calibrate(kA, true, -0.1, 0);
    EXPECT_EQ(hold(strict, 0, 1.0, 1.3), kA);

    auto margin = twoScreens();
    // Calibrating a known screen again replaces its angles. The distances are equal once more, but
    // this configuration has a margin, so neither screen wins.
    margin.calibrate(kA, true, -0.1, 0);
    margin.calibrate(kB, true, 0.1, 0);
    EXPECT_EQ(hold(margin, 0, 1.0, 1.3), std::nullopt);
    // Negative times are raised to 0, while NaN passes through unchanged; callers must not count
    // on clamping to remove it.
    const auto clamped = HeadPointerFocusConfiguration::clamped(-1, 0, NAN, 2, 0);
    EXPECT_EQ(clamped.dwellTime, 0);
    EXPECT_TRUE(std::isnan(clamped.selectionRadiusRadians));
    EXPECT_EQ(clamped.ambiguityMarginRadians, 2);
}

TEST(HeadPointerFocusEngine, SamplesThatCannotDecide) {
    HeadPointerFocusEngine single;
    single.calibrate(kA, true, 0, 0);
    // A single calibrated screen is never selected, even when faced exactly for a whole second.
    EXPECT_EQ(hold(single, 0, 1.0, 2.0), std::nullopt);
    EXPECT_EQ(single.armedTarget(), std::nullopt);

    auto engine = twoScreens();
    hold(engine, 0, 1.0, 1.3);
    ASSERT_EQ(engine.takeArmedTarget(1.3), kA);
    // NaN clears what is held but keeps the cooldown and the last time.
    EXPECT_EQ(engine.update(true, std::numeric_limits<double>::quiet_NaN(), 0, 1.35), std::nullopt);
    EXPECT_EQ(engine.stableTarget(), std::nullopt);
    EXPECT_DOUBLE_EQ(engine.cooldownUntil(), 2.3);
    // Still 1.3, not 1.35: a sample that is not a number does not advance the clock.
    EXPECT_EQ(engine.lastTimestamp(), 1.3);
    // An equal timestamp is no regression; an earlier one resets everything
    // but the calibrations.
    hold(engine, 0.6, 1.3, 1.6);
    EXPECT_EQ(engine.stableTarget(), kB);
    // 1.0 lies before the last sample at 1.6, so the cooldown is dropped too.
    EXPECT_EQ(engine.update(true, 0.6, 0, 1.0), std::nullopt);
    EXPECT_DOUBLE_EQ(engine.cooldownUntil(), 0);
    EXPECT_EQ(engine.calibratedDisplayIDs().size(), 2u);
    // Disabled: nothing is held.
    EXPECT_EQ(engine.update(false, 0.6, 0, 5.0), std::nullopt);
}

TEST(HeadPointerFocusEngine, CalibrationChangesResetOnlyWhenTheyTouchAHeldScreen) {
    auto engine = twoScreens();
    const DeviceID c{*Uuid::parse("0C000000-0000-4000-8000-000000000000")};
    // Far from A, so it is not held when its calibration is removed below.
    engine.calibrate(c, true, 1.5, 0);
    hold(engine, 0, 1.0, 1.3);
    ASSERT_EQ(engine.stableTarget(), kA);
    engine.removeCalibration(c);
    EXPECT_EQ(engine.stableTarget(), kA);
    // Drops A, the screen held at this moment, so the stable target must go with it.
    engine.retainCalibrations({kB});
    EXPECT_EQ(engine.stableTarget(), std::nullopt);
    EXPECT_EQ(engine.calibratedDisplayIDs(), std::set<DeviceID>{kB});
    engine.calibrate(kA, true, NAN, 0);  // ignored
    EXPECT_EQ(engine.calibratedDisplayIDs(), std::set<DeviceID>{kB});
    engine.removeAllCalibrations();
    EXPECT_TRUE(engine.calibratedDisplayIDs().empty());

    HeadPointerFocusEngine passive;
    passive.calibrate(kA, false, 0, 0);
    passive.calibrate(kB, true, 0.6, 0);
    hold(passive, 0, 1.0, 1.3);
    EXPECT_EQ(passive.stableTarget(), kA);
    EXPECT_EQ(passive.armedTarget(), std::nullopt);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
