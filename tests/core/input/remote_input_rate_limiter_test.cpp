/*
 * Covers how remote input is thinned out and how its delay is measured. The limiter sorts events
 * into traffic classes, each with its own one-second window, and sheds excess motion but refuses
 * excess presses. The freshness policy drops motion that waited too long, and the latency window
 * summarises recent delays and the gaps between injections. All three take times in nanoseconds
 * from the caller, so the tests need no real clock.
 */
#include "core/input/remote_input_rate_limiter.hpp"

#include <gtest/gtest.h>

#include "core/input/remote_pointer_latency_window.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Decision = RemoteInputAdmissionDecision;
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kStart = 50'000 * kMs;
const DeviceID kDisplay{*Uuid::parse("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9")};

RemoteInputEvent move() {
    return {RemoteInputEvent::PointerMove{kDisplay, 0.5, 0.5}};
}
RemoteInputEvent button(InputPhase phase) {
    return {RemoteInputEvent::Button{PointerButton::left, phase, 1}};
}
RemoteInputEvent scroll(RemoteScrollPhase phase) {
    return {RemoteInputEvent::Scroll{0, 3, true, phase}};
}
RemoteInputEvent touch(InputPhase phase) {
    return {RemoteInputEvent::Touch{kDisplay, 0, phase, 0.5, 0.5}};
}
RemoteInputEvent key(bool isDown) {
    return {RemoteInputEvent::Key{4, isDown, {}}};
}

TEST(RemoteInputRateLimiter, ShedsMotionAndRefusesEdgesOverTheirLimits) {
    RemoteInputRateLimiter limiter(RemoteInputRateLimitPolicy::host());
    // The host policy allows 180 pointer moves in a window. These use them up within 180
    // nanoseconds, so the next one, half a second later, still falls in the same window.
    for (int i = 0; i < 180; ++i) ASSERT_EQ(limiter.admit(move(), kStart + i), Decision::allow);
    EXPECT_EQ(limiter.admit(move(), kStart + 500 * kMs), Decision::dropContinuous);
    // Release edges pass uncounted; a press counts in its own class.
    EXPECT_EQ(limiter.admit(button(InputPhase::ended), kStart + 500 * kMs), Decision::allow);
    EXPECT_EQ(limiter.windows().count(RemoteInputRateLimiter::TrafficClass::edge), 0u);
    EXPECT_EQ(limiter.admit(button(InputPhase::began), kStart + 500 * kMs), Decision::allow);
    EXPECT_EQ(limiter.windows().at(RemoteInputRateLimiter::TrafficClass::edge).count, 1);

    // Five kinds of starting event that share the single edge class, so mixing them must not raise
    // the limit.
    const RemoteInputEvent edges[] = {key(true), touch(InputPhase::began),
                                      scroll(RemoteScrollPhase::began),
                                      scroll(RemoteScrollPhase::momentumBegan),
                                      RemoteInputEvent{RemoteInputEvent::KeyStroke{4, {}}}};
    // Starts at 1 because the button press above already counted: 1 + 119 = 120 fills the edge
    // window, which opened at 500 ms and is still open at 700 ms.
    for (int i = 1; i < 120; ++i) {
        ASSERT_EQ(limiter.admit(edges[i % 5], kStart + 600 * kMs), Decision::allow) << i;
    }
    for (const auto& edge : edges)
        EXPECT_EQ(limiter.admit(edge, kStart + 700 * kMs), Decision::reject);
    // Endings must pass while the edge window is full; otherwise a key or button pressed earlier
    // would stay down.
    for (const auto& release :
         {key(false), touch(InputPhase::cancelled), scroll(RemoteScrollPhase::momentumEnded),
          button(InputPhase::cancelled)}) {
        EXPECT_EQ(limiter.admit(release, kStart + 700 * kMs), Decision::allow);
    }
    // Scroll and touch motion have windows of their own.
    EXPECT_EQ(limiter.admit(scroll(RemoteScrollPhase::momentumChanged), kStart + 700 * kMs),
              Decision::allow);
    EXPECT_EQ(limiter.admit(touch(InputPhase::changed), kStart + 700 * kMs), Decision::allow);
}

TEST(RemoteInputRateLimiter, WindowsAreFixedAndRefusalsDoNotExtendThem) {
    RemoteInputRateLimiter limiter(RemoteInputRateLimitPolicy::make(2, 1, 1, 1));
    EXPECT_EQ(limiter.admit(move(), kStart), Decision::allow);
    EXPECT_EQ(limiter.admit(move(), kStart + 400 * kMs), Decision::allow);
    EXPECT_EQ(limiter.admit(move(), kStart + 999 * kMs), Decision::dropContinuous);
    // Exactly one second after the window began: a new one.
    EXPECT_EQ(limiter.admit(move(), kStart + 1000 * kMs), Decision::allow);
    // The count is 1, so the move admitted at 400 ms is not carried over, as it would be in a
    // sliding window. The start is the time of the admitted event, not of the refused one at 999
    // ms.
    EXPECT_EQ(limiter.windows().at(RemoteInputRateLimiter::TrafficClass::pointerMotion),
              (RemoteInputRateLimiter::Window{kStart + 1000 * kMs, 1}));
}

TEST(RemoteInputRateLimiter, TextIsRefusedAndLimitsAreClamped) {
    RemoteInputRateLimiter fresh;
    EXPECT_EQ(fresh.admit(RemoteInputEvent{RemoteInputEvent::Text{"hi"}}, kStart),
              Decision::reject);
    // Refused text opens no window, so it cannot use up the allowance of other input.
    EXPECT_TRUE(fresh.windows().empty());
    // Limits are held between 1 and 1000: 0 and -3 become 1, and 5000 becomes 1000. A limit of 0
    // would otherwise block a whole class.
    const auto policy = RemoteInputRateLimitPolicy::make(0, 5000, -3, 1000);
    EXPECT_EQ(policy, (RemoteInputRateLimitPolicy{1, 1000, 1, 1000}));
    RemoteInputRateLimiter one(policy);
    EXPECT_EQ(one.admit(move(), kStart), Decision::allow);
    EXPECT_EQ(one.admit(move(), kStart + 1), Decision::dropContinuous);
    one.reset();
    // Only 2 nanoseconds after the first move and with a limit of 1, this passes only because
    // reset emptied the windows.
    EXPECT_EQ(one.admit(move(), kStart + 2), Decision::allow);
}

TEST(RemotePointerFreshnessPolicy, DropsOnlyStaleMotion) {
    const auto policy = RemotePointerFreshnessPolicy::fromMilliseconds(100);
    // An age equal to the maximum is still fresh; one nanosecond more is stale. A receipt later
    // than the current time must count as fresh, since plain unsigned subtraction would wrap to an
    // enormous age.
    EXPECT_FALSE(policy.shouldDrop(move(), kStart, kStart + 100 * kMs));
    EXPECT_TRUE(policy.shouldDrop(move(), kStart, kStart + 100 * kMs + 1));
    EXPECT_FALSE(policy.shouldDrop(move(), kStart + 1, kStart));  // received in the future
    for (const auto& discrete : {button(InputPhase::began), key(true), touch(InputPhase::began)}) {
        EXPECT_FALSE(policy.shouldDrop(discrete, kStart, kStart + 5000 * kMs));
    }
    EXPECT_TRUE(policy.shouldDrop(touch(InputPhase::changed), kStart, kStart + 101 * kMs));
    // The maximum age is held between 10 and 1000 ms, so a setting of 0 cannot drop all motion.
    EXPECT_EQ(RemotePointerFreshnessPolicy::fromMilliseconds(0).maximumAgeNanoseconds, 10 * kMs);
    EXPECT_EQ(RemotePointerFreshnessPolicy::fromMilliseconds(5000).maximumAgeNanoseconds,
              1000 * kMs);
}

TEST(RemotePointerLatencyWindow, BoundedRecordAndNearestRankSummary) {
    RemotePointerLatencyWindow empty(10);
    EXPECT_FALSE(empty.summary());
    // Asking with 0 still answers false while nothing has been recorded.
    EXPECT_FALSE(empty.hasSamples(0));

    RemotePointerLatencyWindow window(10);
    // Arguments are receipt, then injection. The delays are 1, 2, 3 and 4 ms, and the injections
    // fall at 101, 202, 303 and 404 ms, which makes each gap 101 ms.
    for (std::uint64_t i = 1; i <= 4; ++i) window.record(i * 100 * kMs, i * 100 * kMs + i * kMs);
    const auto summary = window.summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->sampleCount, 4);
    // Nearest rank picks a recorded sample and does not interpolate: half of 4 is rank 2, giving 2
    // ms, and 95 percent of 4 is 3.8, rounded up to rank 4, giving 4 ms.
    EXPECT_DOUBLE_EQ(summary->latencyP50Milliseconds, 2);
    EXPECT_DOUBLE_EQ(summary->latencyP95Milliseconds, 4);
    EXPECT_DOUBLE_EQ(summary->latencyMaximumMilliseconds, 4);
    EXPECT_DOUBLE_EQ(summary->injectionGapP50Milliseconds, 101);
    EXPECT_DOUBLE_EQ(summary->injectionGapMaximumMilliseconds, 101);

    RemotePointerLatencyWindow small(1);
    // The capacity is held between 2 and 10000, so 1 is raised to 2 and, at the end, 20000 is
    // lowered to 10000.
    EXPECT_EQ(small.maximumSampleCount(), 2);
    small.record(0, 1 * kMs);
    small.record(0, 2 * kMs);
    small.record(0, 3 * kMs);
    EXPECT_EQ(small.sampleCount(), 2);
    // The oldest delay, 1 ms, was pushed out. Of the remaining 2 and 3 ms, rank 1 is 2 ms.
    EXPECT_DOUBLE_EQ(small.summary()->latencyP50Milliseconds, 2);
    // An injection before its receipt changes nothing; the next gap counts
    // from the injection before it.
    small.record(10 * kMs, 5 * kMs);
    small.record(0, 7 * kMs);
    // The last valid injection was at 3 ms, so the gap is 7 - 3 = 4. Counting from the ignored one
    // at 5 ms would give 2.
    EXPECT_DOUBLE_EQ(small.summary()->injectionGapMaximumMilliseconds, 4);
    small.resetInjectionGap();
    small.record(0, 8 * kMs);
    EXPECT_DOUBLE_EQ(small.summary()->injectionGapP50Milliseconds, 1);
    EXPECT_EQ(RemotePointerLatencyWindow(20000).maximumSampleCount(), 10000);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
