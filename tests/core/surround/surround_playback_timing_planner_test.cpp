/*
 * Checks the delays and leads that SurroundPlaybackTimingPlanner::plan works out for a set of
 * outputs, the inputs it refuses, and the start times from SurroundRenderTimeline. The planner
 * tests build inputs with input(), pass them to plan() with a base lead and a limit, and compare
 * the resulting adjustments or the error. An output's total delay is its manual trim plus the
 * waits for the farthest and the slowest output, and the whole group moves up when a total would
 * be negative.
 */
#include "core/surround/surround_playback_timing_planner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/surround/surround_render_timeline.hpp"
#include "tests/core/surround/surround_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using Case = SurroundPlaybackTimingErrorCase;
using Input = SurroundPlaybackTimingInput;
using Inputs = std::vector<Input>;

// An unset distance or latency means unmeasured, not zero: such an output gets no compensation,
// while a measured 0.0 is compared with the others.
Input input(const DeviceID& deviceID, double trim, std::optional<double> distance = std::nullopt,
            std::optional<double> latency = std::nullopt) {
    return {deviceID, trim, distance, latency};
}

std::vector<double> delays(const SurroundPlaybackTimingPlan& plan) {
    std::vector<double> result;
    for (const auto& adjustment : plan.adjustments) {
        result.push_back(adjustment.additionalPresentationDelayMilliseconds);
    }
    return result;
}

// Latency compensation is the largest latency less the output's own, so 40 and 15 give 0 and 25.
// Trims -20 and +10 become 0 and 30 by adding 20 to both; +10 and +30 stay, since the shift only
// lifts negative totals and does not pull the smallest down to zero.
TEST(SurroundPlaybackTimingPlanner, CompensationsAndShift) {
    const struct {
        const char* what;
        Inputs inputs;
        std::vector<double> delays;
    } cases[] = {
        {"one plain output", {input(device(1), 0, std::nullopt, std::nullopt)}, {0}},
        {"trims -20 and +10 shift up", {input(device(1), -20), input(device(2), 10)}, {0, 30}},
        {"trims +10 and +30 stay", {input(device(1), 10), input(device(2), 30)}, {10, 30}},
        {"latencies",
         {input(device(1), 0, std::nullopt, 40.0), input(device(2), 0, std::nullopt, 15.0)},
         {0, 25}},
        {"no own latency, no compensation",
         {input(device(1), 0, std::nullopt, 40.0), input(device(2), 0, std::nullopt, std::nullopt)},
         {0, 0}},
        {"no own distance, no compensation",
         {input(device(1), 0, 6.86, std::nullopt), input(device(2), 0, std::nullopt, std::nullopt)},
         {0, 0}},
    };
    for (const auto& c : cases) {
        const auto plan = SurroundPlaybackTimingPlanner::plan(c.inputs, 80, 500);
        EXPECT_EQ(delays(plan), c.delays) << c.what;
        EXPECT_EQ(plan.basePresentationLeadMilliseconds, 80) << c.what;
        // The reported maximum is the base plus the largest delay, 80 + 30 = 110 in the second
        // case, not the limit of 500 passed in.
        EXPECT_EQ(plan.maximumPresentationLeadMilliseconds,
                  80 + *std::max_element(c.delays.begin(), c.delays.end()))
            << c.what;
    }
}

// The nearer output waits for the farther one and the faster for the slower: 3.43 m at 343 m/s is
// 10 ms, and 20 - 10 is 10 ms. Both totals end near 10 and stay there; the shared part is not
// taken off.
TEST(SurroundPlaybackTimingPlanner, DistanceAtTheSpeedOfSound) {
    const Inputs inputs{input(device(1), 0, 3.43, 20.0), input(device(2), 0, 6.86, 10.0)};
    const auto plan = SurroundPlaybackTimingPlanner::plan(inputs, 0, 500);
    // Repeats the division in doubles because the comparison below is exact and the result may
    // differ from 10.0 in its last bits.
    const double tenMilliseconds = (6.86 - 3.43) / 343.0 * 1000.0;
    EXPECT_NEAR(tenMilliseconds, 10.0, 1e-9);
    EXPECT_EQ(plan.adjustments[0], (SurroundPlaybackTimingAdjustment{device(1), 0, tenMilliseconds,
                                                                     0, tenMilliseconds}));
    EXPECT_EQ(plan.adjustments[1], (SurroundPlaybackTimingAdjustment{device(2), 0, 0, 10, 10}));
    EXPECT_EQ(plan.adjustment(device(2)), plan.adjustments[1]);
    EXPECT_EQ(plan.adjustment(device(3)), std::nullopt);
}

// The order of the checks counts. Six copies of one device are a wrong count, not a duplicate, and
// in the last case the first input's latency is reported although the second input's trim is out
// of range too.
TEST(SurroundPlaybackTimingPlanner, Refusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Inputs two{input(device(1), 0), input(device(2), 0)};
    Inputs six;
    for (int n = 0; n < 6; ++n) six.push_back(input(device(1), 0));  // duplicates as well
    const struct {
        const char* what;
        Inputs inputs;
        double base;
        double maximum;
        Case expected;
    } cases[] = {
        {"negative base", two, -1, 500, Case::invalidBasePresentationLead},
        {"NaN base", two, nan, 500, Case::invalidBasePresentationLead},
        {"infinite maximum", two, 0, INFINITY, Case::invalidBasePresentationLead},
        {"base above maximum", two, 300, 200, Case::invalidBasePresentationLead},
        {"no input", {}, 0, 500, Case::invalidOutputCount},
        {"six inputs", six, 0, 500, Case::invalidOutputCount},
        {"repeated device",
         {input(device(1), 0), input(device(1), 5)},
         0,
         500,
         Case::duplicateOutput},
        {"trim 100.000001", {input(device(1), 100.000001)}, 0, 500, Case::invalidManualTrim},
        {"NaN trim", {input(device(1), nan)}, 0, 500, Case::invalidManualTrim},
        {"distance 100.5", {input(device(1), 0, 100.5)}, 0, 500, Case::invalidDistance},
        {"negative distance", {input(device(1), 0, -0.1)}, 0, 500, Case::invalidDistance},
        {"latency 1000.5",
         {input(device(1), 0, std::nullopt, 1000.5)},
         0,
         500,
         Case::invalidOutputLatency},
        {"earlier input first",
         {input(device(1), 0, std::nullopt, -1.0), input(device(2), 101)},
         0,
         500,
         Case::invalidOutputLatency},
    };
    for (const auto& c : cases) {
        EXPECT_CASE(SurroundPlaybackTimingPlanner::plan(c.inputs, c.base, c.maximum),
                    SurroundPlaybackTimingError, c.expected)
            << c.what;
    }
}

TEST(SurroundPlaybackTimingPlanner, BoundsPassAndTheLeadLimitNamesTheFullNeed) {
    // The first output needs 100 for its trim, about 291.5 for 100 m and 1000 for latency; lifting
    // the other's -100 to zero adds 100 more, so some 1491.5 ms stays below the limit of 2000.
    const Inputs bounds{input(device(1), 100, 0.0, 0.0), input(device(2), -100, 100.0, 1000.0)};
    EXPECT_NO_THROW(SurroundPlaybackTimingPlanner::plan(bounds, -0.0, 2000));

    // 400 + 100 lands exactly on the limit of 500 and passes, so only a larger need is refused.
    const Inputs hundred{input(device(1), 0), input(device(2), 100)};
    const auto plan = SurroundPlaybackTimingPlanner::plan(hundred, 400, 500);
    EXPECT_EQ(plan.maximumPresentationLeadMilliseconds, 500);
    try {
        // A trim of 100 plus a slower route's 0.5 ms: 100.5 ms on top of the base.
        SurroundPlaybackTimingPlanner::plan(Inputs{input(device(1), 100, std::nullopt, 0.0),
                                                   input(device(2), 0, std::nullopt, 0.5)},
                                            400, 500);
        // Reached only when plan() returns without throwing; without this line a missing refusal
        // would pass unnoticed.
        ADD_FAILURE() << "passed";
    } catch (const SurroundPlaybackTimingError& error) {
        EXPECT_EQ(error, SurroundPlaybackTimingError::scheduledPlaybackLeadExceeded(500.5));
        EXPECT_EQ(error.requiredMilliseconds(), 500.5);
    }
}

TEST(SurroundPlaybackTimingPlanJson, GoldenForms) {
    test::expectGolden(input(device(1), -2.5, std::nullopt, 12.0),
                       R"({"deviceID":{"rawValue":"10000000-0000-0000-0000-000000000001"},
                           "manualTrimMilliseconds":-2.5,
                           "measuredOutputLatencyMilliseconds":12.0})");
    test::expectGolden(SurroundPlaybackTimingPlan{80, 90, {{device(2), 0, 10, 0, 10}}},
                       R"({"basePresentationLeadMilliseconds":80.0,
                           "maximumPresentationLeadMilliseconds":90.0,"adjustments":[
                           {"deviceID":{"rawValue":"10000000-0000-0000-0000-000000000002"},
                           "manualTrimMilliseconds":0.0,"distanceCompensationMilliseconds":10.0,
                           "outputLatencyCompensationMilliseconds":0.0,
                           "additionalPresentationDelayMilliseconds":10.0}]})");
}

// The start is the presentation time less offset / rate: 24,000 frames at 48,000 Hz take off
// 500,000,000 ns. A start of exactly 0 is valid, but a presentation time of 0 gives no value. The
// last case would subtract about 9.2e27 ns, beyond 64 bits, and must give none as well.
TEST(SurroundRenderTimeline, StartTimeOfFrameZero) {
    const struct {
        std::uint64_t presentation;
        std::int64_t offset;
        double rate;
        std::optional<std::uint64_t> start;
    } cases[] = {
        {1'000'000'000, 48'000, 48'000, 0},
        {1'000'000'000, 48'001, 48'000, std::nullopt},
        {1'000'000'000, 24'000, 48'000, 500'000'000},
        {1'000'000'000, 1, 3.0, 666'666'667},  // 333,333,333.3 rounds down
        {1'000, 1, 2'000'000'000.0, 999},      // half a nanosecond rounds away from zero
        {0, 0, 48'000, std::nullopt},
        {1'000, -1, 48'000, std::nullopt},
        {1'000, 0, 0.0, std::nullopt},
        {1'000, 0, NAN, std::nullopt},
        {1'000, 0, INFINITY, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::max(), 1.0,
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SurroundRenderTimeline::startTimeNanoseconds(c.presentation, c.offset, c.rate),
                  c.start)
            << c.presentation << " " << c.offset << " " << c.rate;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
