/*
 * Checks how a sample clock and an endpoint latency are judged by validate(), including which rule
 * wins when several could fail. Each table row edits a valid clock or supplies a complete latency,
 * and thrownCase turns the outcome into text that is compared with the expected case. Decoding is
 * tested apart from validation: an unknown route name is refused while reading JSON, whereas an
 * out-of-range latency is read and refused only by validate().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/acoustic/acoustic_endpoint_latency.hpp"
#include "core/acoustic/acoustic_sample_clock.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/acoustic/acoustic_error_expectations.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::kPassed;
using test::positioning;
using test::thrownCase;
using Case = SpatialPositioningErrorCase;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// 48000 samples over exactly one second of host time.
AcousticSampleClock oneSecond() {
    // The fields are the nominal rate, the start and end samples, then the start and end host
    // times in nanoseconds. Both starts are above zero, so a rate computed from the end values
    // instead of the spans would come out wrong.
    return {48000, 1000, 49000, 5'000'000'000, 6'000'000'000};
}

TEST(AcousticSampleClockCheck, FollowsItsRulesInOrder) {
    struct Row {
        const char* what;
        std::function<void(AcousticSampleClock&)> edit;
        std::string expected;
    };
    // At 48000 Hz over one second, 1000 ppm is 48 samples, so 48048 and 47952 sit exactly on the
    // limit and pass. One more sample gives 49 / 48000, about 1020.8 ppm, and is refused.
    const Row rows[] = {
        {"exactly 48000 Hz", [](auto&) {}, kPassed},
        {"1000 ppm fast passes", [](auto& c) { c.endSampleTime = 1000 + 48048; }, kPassed},
        {"1000 ppm slow passes", [](auto& c) { c.endSampleTime = 1000 + 47952; }, kPassed},
        {"1020.8 ppm drifts", [](auto& c) { c.endSampleTime = 1000 + 48049; },
         positioning(Case::excessiveClockDrift)},
        {"nominal 7999.9", [](auto& c) { c.nominalSampleRateHz = 7999.9; },
         positioning(Case::invalidSampleClock)},
        {"nominal 192000.1", [](auto& c) { c.nominalSampleRateHz = 192000.1; },
         positioning(Case::invalidSampleClock)},
        {"nominal NaN", [](auto& c) { c.nominalSampleRateHz = kNaN; },
         positioning(Case::invalidSampleClock)},
        {"nominal infinite", [](auto& c) { c.nominalSampleRateHz = kInfinity; },
         positioning(Case::invalidSampleClock)},
        {"equal sample times", [](auto& c) { c.endSampleTime = c.startSampleTime; },
         positioning(Case::invalidSampleClock)},
        {"equal host times", [](auto& c) { c.endHostTimeNanoseconds = c.startHostTimeNanoseconds; },
         positioning(Case::invalidSampleClock)},
        {"sample span overflows",
         [](auto& c) {
             c.startSampleTime = std::numeric_limits<std::int64_t>::min();
             // The difference does not fit in a signed 64-bit integer, so the span has to be
             // refused without relying on a plain subtraction, whose overflow is undefined.
             c.endSampleTime = std::numeric_limits<std::int64_t>::max();
         },
         positioning(Case::invalidSampleClock)},
        {"measured rate below 8000 with a valid nominal rate",
         [](auto& c) {
             c.nominalSampleRateHz = 8000;
             // This measures 7999 Hz, only 125 ppm from the nominal 8000 and well inside the drift
             // limit. The refusal therefore comes from the range of the measured rate.
             c.endSampleTime = c.startSampleTime + 7999;
         },
         positioning(Case::invalidSampleClock)},
        // A rate checked before the drift: 9000 Hz against 48000 nominal is
        // a believable rate and far beyond the drift limit.
        {"plausible rate, wild drift", [](auto& c) { c.endSampleTime = c.startSampleTime + 9000; },
         positioning(Case::excessiveClockDrift)},
    };
    for (const auto& row : rows) {
        auto clock = oneSecond();
        row.edit(clock);
        EXPECT_EQ(thrownCase([&] { clock.validate(); }), row.expected) << row.what;
    }
}

TEST(AcousticSampleClockCheck, DeviationAtTheLimitIsExactlyOneThousand) {
    auto clock = oneSecond();
    clock.endSampleTime = clock.startSampleTime + 48048;
    // (48048 - 48000) / 48000 is one thousandth, or 1000 ppm. Dividing first and subtracting 1
    // afterwards would magnify the rounding error of 1.001 a million times and could push a clock
    // at the limit over it.
    EXPECT_DOUBLE_EQ(clock.sampleRateDeviationPPM(), 1000.0);
}

// The route decides first: Bluetooth is refused even with zero latencies, and USB with NaN reports
// the route, not the latency. On the built-in route each latency may be 0 to 0.5 seconds
// inclusive.
TEST(AcousticEndpointLatencyCheck, RouteFirstThenFiniteThenRange) {
    struct Row {
        const char* what;
        AcousticEndpointLatency latency;
        std::string expected;
    };
    using Route = AcousticAudioRouteKind;
    const Row rows[] = {
        {"zero on the built-in route", {Route::builtIn, 0, 0}, kPassed},
        {"input exactly 0.5", {Route::builtIn, 0.5, 0.01}, kPassed},
        {"input 0.5000001", {Route::builtIn, 0.5000001, 0.01}, positioning(Case::invalidLatency)},
        {"negative output", {Route::builtIn, 0.01, -0.001}, positioning(Case::invalidLatency)},
        {"NaN output", {Route::builtIn, 0.01, kNaN}, positioning(Case::invalidLatency)},
        {"infinite input", {Route::builtIn, kInfinity, 0}, positioning(Case::invalidLatency)},
        {"Bluetooth with zero latencies",
         {Route::bluetooth, 0, 0},
         positioning(Case::unsupportedAudioRoute)},
        {"USB with NaN latencies",
         {Route::usb, kNaN, kNaN},
         positioning(Case::unsupportedAudioRoute)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] { row.latency.validate(); }), row.expected) << row.what;
    }
}

TEST(AcousticEndpointLatencyCheck, RouteNamesDecodeExactlyAndRangesOnlyValidate) {
    // Names must match exactly, including case and the empty string. Both latencies in the text
    // are valid, so the route alone causes the exception.
    for (const char* route : {"BuiltIn", "builtin", "speaker", ""}) {
        const auto text =
            std::string(R"({"route":")") + route + R"(","inputSeconds":0.01,"outputSeconds":0.01})";
        EXPECT_THROW(decodeJsonText<AcousticEndpointLatency>(text), JsonCodingError) << route;
    }
    const auto decoded = decodeJsonText<AcousticEndpointLatency>(
        R"({"route":"builtIn","inputSeconds":2.0,"outputSeconds":-1.0})");
    EXPECT_EQ(thrownCase([&] { decoded.validate(); }), positioning(Case::invalidLatency));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
